/*
 * Routes the global operator new and delete through two counting helpers and puts a counting
 * wrapper in front of pthread_mutex_lock. A thread-local flag, set by the guard's constructor and
 * cleared by its destructor, decides whether a call is counted. Since flag and counts belong to
 * one thread, the guard must be created, read and destroyed on the thread under test.
 */
#include "rt_guard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace qv::test {
namespace {

thread_local bool armed = false;
thread_local RtCounts counts_now;

void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
  if (armed) ++counts_now.allocations;
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100 bytes
  // at alignment 64 become 128. Both branches give memory that std::free accepts.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  return p;
}

void counted_free(void* p) noexcept {
  if (p != nullptr && armed) ++counts_now.frees;
  std::free(p);
}

}  // namespace

RtGuard::RtGuard() {
  // Guards do not nest: a second one on the same thread zeroes the counts here and disarms the
  // first when it goes.
  counts_now = {};
  armed = true;
}
RtGuard::~RtGuard() {
  armed = false;
}
RtCounts RtGuard::counts() const {
  return counts_now;
}

}  // namespace qv::test

using qv::test::counted_alloc;
using qv::test::counted_free;

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  // RTLD_NEXT finds the definition after this one in the library search order; calling
  // pthread_mutex_lock by name would recurse.
  static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (qv::test::armed) ++qv::test::counts_now.locks;
  return real(mutex);
}
