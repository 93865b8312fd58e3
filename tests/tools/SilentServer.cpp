#include "SilentServer.h"

#include <winsock2.h>

namespace driver {

SilentServer::~SilentServer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (uintptr_t client : m_clients)
        closesocket(SOCKET(client));
    if (m_listener != ~uintptr_t(0)) {
        closesocket(SOCKET(m_listener));
        WSACleanup();
    }
}

bool SilentServer::Start() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        WSACleanup();
        return false;
    }
    m_listener = uintptr_t(listener);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&SilentServer::Serve, this);
    return true;
}

std::string SilentServer::Address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

void SilentServer::Serve() {
    const SOCKET listener = SOCKET(m_listener);
    while (!m_stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait = {0, 100000};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        const SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        m_clients.push_back(uintptr_t(client));
        ++m_connections;
    }
}

} // namespace driver
