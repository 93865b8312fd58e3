#pragma once
// A TCP server on 127.0.0.1 that takes every connection and never answers, so a
// client's request stays pending until the client gives up.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace driver {

class SilentServer {
public:
    SilentServer() = default;
    ~SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    // Listens on a free port.
    bool Start();
    // "127.0.0.1:port", the form the programs' analytics server setting takes.
    std::string Address() const;
    // Connections taken so far.
    int Connections() const { return m_connections; }

private:
    void Serve();

    uintptr_t m_listener = ~uintptr_t(0);
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<uintptr_t> m_clients;   // held open, never read or written
    std::thread m_thread;
};

} // namespace driver
