// The allocator's built-in settings for the executables that link jemalloc (read once by the
// allocator at its start; MALLOC_CONF in the environment still overrides them).
//
// tcache_max: each upload's HTTP exchange takes and frees buffers of 64 KiB and more; above the
// default 32 KiB they went to the shared arena (its extent lists, under its lock) per object, and
// each thread's cache now keeps them for the next upload.
// narenas, dirty_decay_ms: the default four arenas per core each kept the pages freed after the
// listing for ten seconds (about a quarter of the peak RSS of a 100,000-file run); sixteen arenas
// that give freed pages back after a second peak about 60 MiB lower at no measured CPU cost.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "tcache_max:131072,narenas:16,dirty_decay_ms:1000";
}
