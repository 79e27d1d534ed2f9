#pragma once
// Whether the test program runs under a sanitizer: g++ says so with __SANITIZE_*__, clang
// (the address-sanitized tree) through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TILORA_ADDRESS_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TILORA_THREAD_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TILORA_ADDRESS_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define TILORA_THREAD_SANITIZED 1
#endif
#endif
