/* A stand-in for a Firebird 2.5 client library: the legacy isc_* entry points
   and nothing of the interface of 3.0 and later. Tests put it in a program
   folder under the client library's name. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT long isc_attach_database(void* status, short length, const char* name, void* handle,
                                short dpb_length, const char* dpb) {
  (void)status, (void)length, (void)name, (void)handle, (void)dpb_length, (void)dpb;
  return 1;
}

EXPORT long isc_detach_database(void* status, void* handle) {
  (void)status, (void)handle;
  return 1;
}
