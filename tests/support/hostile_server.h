// A scripted peer that plays the server's side of whole sessions against the
// real client on loopback: a session listener on port S and a status
// listener on S + 1 (where the client looks for the status channel of a
// server whose session port is S). One thread accepts both, reads every
// frame the client sends and every 512-byte status query, and hands each to
// a script that answers with whatever bytes it likes: good answers, frames
// of any type or length, trickles, silence, or a close.
//
// Every wait of the thread is bounded, and Finish closes every connection
// it accepted (and any still waiting in the listeners' queues), so a test
// can count the process's descriptors once Finish has returned.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "client/network/tea.h"
#include "client/network/xnet_wire.h"
#include "platform/byte_io.h"

// An answer to a request of transport words only (38 bytes): `code` at 10
// and `value` at 14, big-endian, and the CRC-32 over the 38 bytes taken
// with its own word 0.
inline std::vector<uint8_t> HostileRequestAnswer(int32_t code, int32_t value) {
  std::vector<uint8_t> answer(38, 0);
  BIOPutBE32(answer.data() + 10, uint32_t(code));
  BIOPutBE32(answer.data() + 14, uint32_t(value));
  BIOPutBE32(answer.data() + 30, uint32_t(crc32(0L, answer.data(), uInt(answer.size()))));
  return answer;
}

// Big-endian words, as the answers to open, login, logout and close carry them.
inline std::vector<uint8_t> HostileWords(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes;
  for (int32_t word : words) {
    const uint32_t w = uint32_t(word);
    bytes.insert(bytes.end(), {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
  }
  return bytes;
}

// The descriptors this process has open.
inline int32_t CountOpenDescriptors() {
  DIR *folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int32_t count = 0;
  while (readdir(folder) != nullptr)
    ++count;
  closedir(folder);
  return count;
}

class HostileServer {
public:
  typedef std::vector<uint8_t> Bytes;
  // A frame the client sent, its payload deciphered.
  struct Frame {
    uint16_t type;
    Bytes payload;
  };
  typedef std::function<void(HostileServer &, const Frame &)> SessionScript;
  typedef std::function<void(HostileServer &, const uint8_t *query)> StatusScript;

  HostileServer() {
    // The status listener must sit right above the session listener.
    for (int attempt = 0; attempt < 200 && status_ < 0; ++attempt) {
      if (session_ >= 0) close(session_);
      session_ = Listen(0);
      if (session_ < 0) continue;
      sockaddr_in a = {};
      socklen_t n = sizeof a;
      getsockname(session_, reinterpret_cast<sockaddr *>(&a), &n);
      port_ = ntohs(a.sin_port);
      if (port_ < 65535) status_ = Listen(uint16_t(port_ + 1));
    }
  }
  ~HostileServer() {
    Finish();
    if (session_ >= 0) close(session_);
    if (status_ >= 0) close(status_);
  }
  bool ready() const { return session_ >= 0 && status_ >= 0; }
  uint16_t port() const { return port_; }

  // Serves until Finish with the two scripts; `key` (or null) is the session
  // cipher of both directions. `delayBudgetMs` bounds all the pauses the
  // scripts ask for together.
  void Serve(SessionScript session, StatusScript status, const TEAKey *key, int32_t delayBudgetMs) {
    Finish();
    sessionScript_ = std::move(session);
    statusScript_ = std::move(status);
    cipherOn_ = key != nullptr;
    if (key != nullptr) key_ = *key;
    budgetMs_ = delayBudgetMs;
    sessionsAccepted_ = 0;
    statusAccepted_ = 0;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  // Stops serving and closes every connection taken: afterwards the server
  // holds no descriptor but its two listeners.
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseConnection(&sessionConn_);
    CloseConnection(&statusConn_);
    for (int listener : {session_, status_}) {
      if (listener < 0) continue;
      for (;;) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        int s = accept(listener, nullptr, nullptr);
        if (s < 0) break;
        close(s);
      }
    }
    sessionIn_.clear();
    statusIn_.clear();
  }

  // ---- For the scripts (they run on the server's thread).

  // Sends on the session connection: false when it is gone.
  bool Send(const uint8_t *data, size_t n) { return SendOn(sessionConn_, data, n); }
  bool Send(const Bytes &bytes) { return Send(bytes.data(), bytes.size()); }
  // A frame of `type` around `payload` (enciphered when the cipher is on),
  // announcing `length` bytes (the payload's own length when negative).
  Bytes MakeFrame(uint16_t type, Bytes payload, int64_t length = -1) const {
    if (cipherOn_) XNETEncipherPayload(payload.data(), int32_t(payload.size()), &key_);
    Bytes frame(XNET_FRAME_HEADER_SIZE, 0);
    BIOPutBE32(frame.data(), uint32_t(length < 0 ? int64_t(payload.size()) : length));
    BIOPutBE16(frame.data() + 12, type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }
  // Sends the bytes one at a time, `pauseMs` apart while the delay budget
  // lasts (at once after that): false when the connection went.
  bool Trickle(const Bytes &bytes, int32_t pauseMs, bool status = false) {
    for (uint8_t byte : bytes) {
      if (!SendOn(status ? statusConn_ : sessionConn_, &byte, 1)) return false;
      Pause(pauseMs);
    }
    return true;
  }
  // Sleeps while the delay budget lasts.
  void Pause(int32_t ms) {
    if (ms <= 0 || budgetMs_ <= 0) return;
    if (ms > budgetMs_) ms = budgetMs_;
    budgetMs_ -= ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void CloseSession() { CloseConnection(&sessionConn_); }
  bool SendStatus(const uint8_t *data, size_t n) { return SendOn(statusConn_, data, n); }
  void CloseStatus() { CloseConnection(&statusConn_); }
  // How many session and status connections were accepted so far.
  int32_t sessionsAccepted() const { return sessionsAccepted_; }
  int32_t statusAccepted() const { return statusAccepted_; }

private:
  static int Listen(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
  static void CloseConnection(int *s) {
    if (*s >= 0) close(*s);
    *s = -1;
  }
  static bool SendOn(int s, const uint8_t *data, size_t n) {
    while (n > 0) {
      if (s < 0) return false;
      pollfd p = {s, POLLOUT, 0};
      if (poll(&p, 1, 200) <= 0) return false; // a client that reads nothing
      ssize_t sent = send(s, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent <= 0) {
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return false;
      }
      data += sent;
      n -= size_t(sent);
    }
    return true;
  }
  // Reads what is there; false when the peer closed or failed.
  static bool Take(int s, Bytes *into) {
    uint8_t buffer[4096];
    ssize_t got = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    into->insert(into->end(), buffer, buffer + got);
    return true;
  }
  void Accept(int listener, int *connection, int32_t *counter) {
    int s = accept(listener, nullptr, nullptr);
    if (s < 0) return;
    CloseConnection(connection); // a new session replaces the old one
    *connection = s;
    ++*counter;
  }
  // Hands every whole frame of the session input to the script.
  void SessionFrames() {
    while (sessionConn_ >= 0 && sessionIn_.size() >= size_t(XNET_FRAME_HEADER_SIZE)) {
      const uint32_t length = BIOGetBE32(sessionIn_.data());
      if (length > uint32_t(4 * XNET_MAX_REQUEST_PAYLOAD)) {
        CloseSession(); // not a frame of this client
        return;
      }
      if (sessionIn_.size() < XNET_FRAME_HEADER_SIZE + size_t(length)) return;
      Frame frame;
      frame.type = BIOGetBE16(sessionIn_.data() + 12);
      frame.payload.assign(sessionIn_.begin() + XNET_FRAME_HEADER_SIZE,
                           sessionIn_.begin() + XNET_FRAME_HEADER_SIZE + length);
      sessionIn_.erase(sessionIn_.begin(), sessionIn_.begin() + XNET_FRAME_HEADER_SIZE + length);
      if (cipherOn_) XNETDecipherPayload(frame.payload.data(), int32_t(frame.payload.size()), &key_);
      if (sessionScript_) sessionScript_(*this, frame);
    }
  }
  void StatusQueries() {
    constexpr size_t kBlock = 512;
    while (statusConn_ >= 0 && statusIn_.size() >= kBlock) {
      uint8_t query[kBlock];
      std::memcpy(query, statusIn_.data(), kBlock);
      statusIn_.erase(statusIn_.begin(), statusIn_.begin() + kBlock);
      if (statusScript_) statusScript_(*this, query);
    }
  }
  void Run() {
    while (!stop_) {
      pollfd p[4] = {{session_, POLLIN, 0}, {status_, POLLIN, 0}, {sessionConn_, POLLIN, 0}, {statusConn_, POLLIN, 0}};
      if (poll(p, 4, 2) <= 0) continue;
      if (p[0].revents & POLLIN) {
        Accept(session_, &sessionConn_, &sessionsAccepted_);
        sessionIn_.clear();
      }
      if (p[1].revents & POLLIN) {
        Accept(status_, &statusConn_, &statusAccepted_);
        statusIn_.clear();
      }
      if (p[2].fd >= 0 && p[2].fd == sessionConn_ && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (Take(sessionConn_, &sessionIn_)) {
          SessionFrames();
        } else {
          CloseSession();
        }
      }
      if (p[3].fd >= 0 && p[3].fd == statusConn_ && (p[3].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (Take(statusConn_, &statusIn_)) {
          StatusQueries();
        } else {
          CloseStatus();
        }
      }
    }
  }

  int session_ = -1;
  int status_ = -1;
  uint16_t port_ = 0;
  int sessionConn_ = -1;
  int statusConn_ = -1;
  int32_t sessionsAccepted_ = 0;
  int32_t statusAccepted_ = 0;
  Bytes sessionIn_;
  Bytes statusIn_;
  SessionScript sessionScript_;
  StatusScript statusScript_;
  bool cipherOn_ = false;
  TEAKey key_ = {};
  int32_t budgetMs_ = 0;
  std::atomic<bool> stop_{true};
  std::thread thread_;
};
