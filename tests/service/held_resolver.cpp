// Preloaded into the service by its tests, in place of the system's
// getaddrinfo: a lookup of "held.test" tells the test it has begun, by a
// byte into the FIFO $VIMBREL_HELD_RESOLVER_DIR/entered, then waits for a
// byte from the FIFO .../release and resolves to 8.8.8.8. So the test knows,
// without a clock, that a request is being answered. Other names go to the
// real getaddrinfo.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const char* dir = std::getenv("VIMBREL_HELD_RESOLVER_DIR");
    if (!node || !dir || std::strcmp(node, "held.test") != 0) return real(node, service, hints, result);

    const std::string folder = dir;
    char byte = 'e';
    int entered = open((folder + "/entered").c_str(), O_WRONLY | O_CLOEXEC);
    if (entered >= 0) {
        (void)!write(entered, &byte, 1);
        close(entered);
    }
    int release = open((folder + "/release").c_str(), O_RDONLY | O_CLOEXEC);  // until the test opens it to write
    if (release >= 0) {
        (void)!read(release, &byte, 1);
        close(release);
    }
    return real("8.8.8.8", service, hints, result);
}
