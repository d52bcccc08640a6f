/* Export macro of the kivaro140 library.
   The library is built with hidden visibility: only declarations marked KX_API
   leave the shared object. */
#ifndef KIVARO_KXEXPORT_H_
#define KIVARO_KXEXPORT_H_

#if defined(_WIN32)
#if defined(KIVARO_BUILDING)
#define KX_API __declspec(dllexport)
#else
#define KX_API __declspec(dllimport)
#endif
#else
#define KX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KX_EXTERN_C_BEGIN extern "C" {
#define KX_EXTERN_C_END }
#else
#define KX_EXTERN_C_BEGIN
#define KX_EXTERN_C_END
#endif

#endif /* KIVARO_KXEXPORT_H_ */
