// Stand-in for the part of libdispatch that idbridge uses, for platforms
// without it: the main queue, on which AppKit work is done. Here a thread of
// the stand-in platform plays the main thread's run loop and runs the blocks in
// the order they were queued.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct stand_in_dispatch_queue *dispatch_queue_t;
typedef void (^dispatch_block_t)(void);

dispatch_queue_t dispatch_get_main_queue(void);

/// Copies `block` and runs it later on `queue`; returns at once.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

#ifdef __cplusplus
}
#endif
