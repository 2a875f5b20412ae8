#include "loader/CEtherComms.h"

#include "platform/wire/ControllerAddress.h"
#include "loader/CommsDevice.h"
#include "loader/Utilities.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

constexpr int SendAttempts = 40;
constexpr int SendRetrySleepMs = 50;

// Send errors after which the connection cannot carry anything more.
bool ConnectionGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH;
}

bool SystemResolve(const std::string& host, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

std::mutex g_ResolverLock;
CEtherComms::TResolver g_Resolver;

bool Resolve(const std::string& host, in_addr& address)
{
    CEtherComms::TResolver resolver;
    {
        std::lock_guard lock(g_ResolverLock);
        resolver = g_Resolver;
    }
    return resolver ? resolver(host, address) : SystemResolve(host, address);
}

} // namespace

void CEtherComms::SetResolver(TResolver resolver)
{
    std::lock_guard lock(g_ResolverLock);
    g_Resolver = std::move(resolver);
}

CCommLink CEtherComms::DefaultLink()
{
    CCommLink link;
    link.m_strName = "ENet0";
    link.m_Type = LINK_ETHERNET;
    link.m_Ethernet.m_strAddress = ControllerAddress;
    link.m_Ethernet.m_dwPort = 23;
    return link;
}

CEtherComms::CEtherComms()
{
    m_DefaultParameters = CCommLinkParameters::Of(DefaultLink());
}

CEtherComms::~CEtherComms()
{
    Close();
}

bool CEtherComms::SetCommLink(const CCommLink* link)
{
    Close();
    AdoptLink(link, DefaultLink(), false);
    return true;
}

bool CEtherComms::SetParameters(const CCommLinkParameters* block, bool)
{
    ApplyParameters(block, false);
    return true;
}

bool CEtherComms::Connect()
{
    CloseSocket(); // a socket left by a failed attempt
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    m_Socket = fd;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (!Resolve(m_Link.m_Ethernet.m_strAddress, address.sin_addr))
        return false;
    // Port 0 and ports above 65535 would connect somewhere the link text does not name.
    const auto port = m_Link.m_Ethernet.m_dwPort;
    if (port == 0 || port > 65535)
        return false;
    address.sin_port = htons(static_cast<uint16_t>(port));

    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        m_bLost = false;
        return true;
    }
    if (errno != EINPROGRESS)
        return false;

    pollfd wait{fd, POLLOUT, 0};
    int ready = 0;
    do
        ready = poll(&wait, 1, ConnectTimeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    // On Linux a refused connection also shows as writable; only SO_ERROR tells them apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return false;
    m_bLost = false;
    return true;
}

void CEtherComms::CloseSocket()
{
    {
        std::lock_guard lock(m_TransportLock);
        const int fd = m_Socket.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    WakeReceiveThread();
}

void CEtherComms::WaitForReceive(int)
{
    // A connection that ended stays readable (its end) until it is replaced, which stops this
    // thread; until then only a wake-up or the time-out ends the wait.
    const int fd = m_bLost.load() ? -1 : m_Socket.load();
    WaitReadableOrWoken(fd, IdleWaitMs);
}

bool CEtherComms::Open(CCommsReceiver* receiver)
{
    if (m_bOpen)
        Close();
    if (receiver == nullptr || !Connect())
        return false;
    m_bOpen = true;
    StartReceiveThread(receiver, 1024, 1, 1);
    return true;
}

bool CEtherComms::Close()
{
    if (m_bOpen) {
        StopReceiveThread();
        SleepMs(100);
        m_bOpen = false;
    }
    CloseSocket();
    return true;
}

bool CEtherComms::IsConnected()
{
    return m_bOpen;
}

int CEtherComms::Read(char* buffer, int size)
{
    if (m_Socket < 0 || buffer == nullptr || size <= 0)
        return 0;
    std::unique_lock lock(m_TransportLock, std::defer_lock);
    if (!LockWithin(lock, std::chrono::milliseconds(1000)))
        return 0;
    const int fd = m_Socket;
    if (!m_bOpen || fd < 0)
        return 0;
    pollfd readable{fd, POLLIN, 0};
    const timespec timeout{0, 100000}; // 100 us
    if (ppoll(&readable, 1, &timeout, nullptr) <= 0)
        return 0;
    const ssize_t count = recv(fd, buffer, static_cast<size_t>(size), 0);
    if (count > 0)
        return static_cast<int>(count);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    // Readable but nothing to read: the controller closed the connection (or it broke).
    m_bLost = true;
    return -1;
}

bool CEtherComms::IsConnectionLost()
{
    return m_bOpen && m_bLost.load();
}

bool CEtherComms::Reconnect()
{
    // The receive thread is stopped first so that it never reads a descriptor number that the
    // system may already have handed to someone else.
    CCommsReceiver* receiver = m_pReceiver;
    StopReceiveThread();
    const bool connected = Connect();
    StartReceiveThread(receiver, 1024, 1, 1);
    return connected;
}

bool CEtherComms::Write(int length, const char* data)
{
    if (!m_bOpen || data == nullptr)
        return false;
    if (length <= 0)
        return true;
    // A connection that ended is replaced only between commands: inside a stream the rest would
    // reach the controller on the new connection as commands.
    if ((m_Socket < 0 || m_bLost.load()) && (InStream() || !Reconnect()))
        return false;
    int sent = 0;
    // The attempts count the socket's stalls: a controller that takes the data, however slowly on
    // a busy machine, is not stuck; one that takes nothing for about 2 s is.
    for (int stalls = 0; stalls < SendAttempts && sent < length;) {
        // MSG_NOSIGNAL: a controller that has closed the connection must not end the program.
        const ssize_t count =
            send(m_Socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<int>(count);
            continue;
        }
        if (count < 0 && ConnectionGone(errno))
            break; // waiting will not bring it back
        ++stalls;
        SleepMs(SendRetrySleepMs);
    }
    if (sent == length)
        return true;
    // The connection is stuck or gone. Inside a stream it is only closed (what was sent of the
    // stream ends there); otherwise it is replaced at once for the next command.
    m_bLost = true;
    if (InStream())
        CloseSocket();
    else
        Reconnect();
    return false;
}

int CEtherComms::GetLinkCode()
{
    return 256;
}
