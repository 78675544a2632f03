#pragma once

#include <functional>
#include <memory>
#include <string>

#include "event_wait.h"

namespace vimbrel {

class FileChores;  // platform/file_chores.h
class Resolver;    // platform/resolver.h

// HTTP/1.0 GET into a file, with the settings and events the lookups use.
// Get() returns only after the whole exchange; while it waits, the EventWait
// keeps the host's events flowing.
class TNMHTTP {
public:
    TNMHTTP();
    ~TNMHTTP();
    TNMHTTP(const TNMHTTP&) = delete;
    TNMHTTP& operator=(const TNMHTTP&) = delete;

    int TimeOut = 0;              // milliseconds for the name lookup and for the connect, each; 0: no limit
    std::string Body;             // path of the file that receives the response body
    bool InputFileMode = false;   // the body goes to the Body file; off, the body is read and dropped
    bool OutputFileMode = false;  // the header goes to a file (never used by the tool; no effect here)
    std::string Proxy;            // a proxy is used whenever this is not empty
    int ProxyPort = 0;
    int Port = 0;                 // replaced by the URL's port (80 unless given) on every request

    std::function<void(int commandCode)> OnSuccess;  // final status below 299; 0 = GET
    std::function<void(int status)> OnFailure;       // final status above 399

    // Throws Failure with the user-facing text on every failure of the table,
    // and Cancelled (no Failure) when the host cancelled the wait. Besides those:
    // a URL holding CR, LF or NUL and a Proxy longer than 127 bytes are
    // refused before anything is sent; "Receive Timed Out" after the idle
    // bound; a response head over 64 KB a line or 1 MB in all, or a connection
    // that ends inside the head, fails without touching the Body file. The body
    // ends at the close, or after as many bytes as a valid Content-Length says
    // (then the client closes); one that closes short of it fails too, after
    // it was written.
    void Get(const std::string& url);

    // Seams. Neither is owned; both must outlive every Get.
    void setWait(EventWait* wait);
    void setResolver(Resolver* resolver);
    void setIdleTimeout(int ms);  // once connected, this long without a byte fails the exchange (default 30000)

    int lastStatus() const { return lastStatus_; }

private:
    void raiseOutcome();  // OnSuccess or OnFailure, as lastStatus_ says

    EventWait* wait_ = nullptr;
    Resolver* resolver_ = nullptr;
    int idleTimeoutMs_ = 30000;
    int lastStatus_ = 0;
    std::unique_ptr<FileChores> chores_;  // cuts the Body file short, off the caller's thread when that is big
};

}  // namespace vimbrel
