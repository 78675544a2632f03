// Apart from location_service.cpp: the fuzz build has the service without
// the HTTP server.
#include "service/location_service.h"

namespace vimbrel::service {

void LocationService::attach(HttpServer& server) {
    server.answerAtOnceWith([this](const HttpRequest& r) { return answerAtOnce(r); });
    server.answerErrorsWith([this](int status, const std::string& why, const std::string& target) {
        return refusal(status, why, target);
    });
    server.observeWith([this](const HttpRequest& r, int status, std::chrono::steady_clock::duration elapsed) {
        requests_.record(endpointOf(r.target), status, elapsed);
    });
    connectionCounts_ = [&server] { return server.connectionCounts(); };
    stopping_ = [&server] { return server.stopping(); };
}

}  // namespace vimbrel::service
