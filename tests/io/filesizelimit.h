#pragma once
// A stand-in for a full disk: the process's file-size limit.

#include <sys/resource.h>

#include <csignal>

// Runs f with writes beyond `bytes` into any file refused (EFBIG).
template <typename F>
void withFileSizeLimit(rlim_t bytes, F f) {
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
  f();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
}
