// The program with another pool size, or with the pool from the first test
// on, for the benchmarks to compare.
#include "app.h"
#include "platform/path.h"

int main(int argc, char *argv[])
{
    sift_tuning tuning = tuning_for(LISTSIFT_WORKER_THREADS, LISTSIFT_START_BLOCKS);
#ifdef LISTSIFT_WAIT_CHUNK
    tuning.wait_chunk = LISTSIFT_WAIT_CHUNK;
#endif
    return run_app(platform::arguments(argc, argv), tuning);
}
