// The allocator's built-in settings for the executables that link jemalloc (read once by the
// allocator at its start; MALLOC_CONF in the environment still overrides them).
//
// tcache_max: each upload's HTTP exchange takes and frees buffers of 64 KiB and more; above the
// default 32 KiB they went to the shared arena (its extent lists, under its lock) per object, and
// each thread's cache now keeps them for the next upload.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "tcache_max:131072";
}
