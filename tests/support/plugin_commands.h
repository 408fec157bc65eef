// The plug-in's commands as the stand-in host runs them, with their
// parameters, for the tests: each gives the command's status and what it
// wrote back.
#pragma once

#include <cstdint>
#include <string>

#include "hosttest/host.h"
#include "tests/support/loopback_interfaces.h"

// Runs command `n` with no parameters: its status.
inline int32_t PSRun(int32_t n) {
  HTCommand cmd;
  return HTRun(cmd, n);
}

// Command 4 to 127.0.0.1 at `port` (the server's session port): the status.
inline int32_t PSLogin(const std::string &user, const std::string &password, int32_t port,
                       int32_t address = int32_t(kLoopbackAddress)) {
  HTCommand cmd;
  HTAddLong(cmd, 0);
  HTAddString(cmd, user);
  HTAddString(cmd, password);
  HTAddLong(cmd, 0);
  HTAddLong(cmd, address);
  HTAddLong(cmd, port);
  const int32_t status = HTRun(cmd, 4);
  HTReleaseParams(cmd);
  return status;
}

// Command 6: the status; *image receives text parameter 5, which goes in
// as `before`.
inline int32_t PSReadRecord(int32_t company, const std::string &database, int32_t keyNumber, const std::string &key,
                            std::string *image, const std::string &before = "") {
  HTCommand cmd;
  HTAddLong(cmd, company);
  HTAddString(cmd, database);
  HTAddLong(cmd, keyNumber);
  HTAddString(cmd, key);
  HTAddText(cmd, before);
  const int32_t status = HTRun(cmd, 6);
  *image = HTText(cmd, 5);
  HTReleaseParams(cmd);
  return status;
}

// A command that takes a company and an image (7, 19, 20 ...): its status.
inline int32_t PSRunOnImage(int32_t n, int32_t company, const std::string &image) {
  HTCommand cmd;
  HTAddLong(cmd, company);
  HTAddText(cmd, image);
  const int32_t status = HTRun(cmd, n);
  HTReleaseParams(cmd);
  return status;
}

// Command 8: the status; *value receives string parameter 3 as written
// back (it goes in as "unread").
inline int32_t PSGetField(const std::string &image, const std::string &path, std::string *value) {
  HTCommand cmd;
  HTAddText(cmd, image);
  HTAddString(cmd, path);
  HTAddString(cmd, "unread");
  const int32_t status = HTRun(cmd, 8);
  *value = HTString(cmd, 3);
  HTReleaseParams(cmd);
  return status;
}

// Command 9: the status; *image becomes text parameter 1 as written back.
inline int32_t PSSetField(std::string *image, const std::string &path, const std::string &value) {
  HTCommand cmd;
  HTAddText(cmd, *image);
  HTAddString(cmd, path);
  HTAddString(cmd, value);
  const int32_t status = HTRun(cmd, 9);
  *image = HTText(cmd, 1);
  HTReleaseParams(cmd);
  return status;
}

// Command 21: the status; *image receives text parameter 2.
inline int32_t PSNewRecord(const std::string &database, std::string *image) {
  HTCommand cmd;
  HTAddString(cmd, database);
  HTAddText(cmd, "");
  const int32_t status = HTRun(cmd, 21);
  *image = HTText(cmd, 2);
  HTReleaseParams(cmd);
  return status;
}

// Command 15: the status; *image receives the scan image (text 4).
inline int32_t PSScanOpen(int32_t company, const std::string &database, int32_t keyNumber, std::string *image) {
  HTCommand cmd;
  HTAddLong(cmd, company);
  HTAddString(cmd, database);
  HTAddLong(cmd, keyNumber);
  HTAddText(cmd, "");
  const int32_t status = HTRun(cmd, 15);
  *image = HTText(cmd, 4);
  HTReleaseParams(cmd);
  return status;
}

// Command 17, or 18 with a key text, on a scan image: the status; the
// image is replaced by text parameter 1 as written back.
inline int32_t PSScanStep(std::string *image, int32_t n, const char *key = nullptr) {
  HTCommand cmd;
  HTAddText(cmd, *image);
  if (key != nullptr) HTAddString(cmd, key);
  const int32_t status = HTRun(cmd, n);
  *image = HTText(cmd, 1);
  HTReleaseParams(cmd);
  return status;
}
