#pragma once

#include <cstdint>

/// Settings for the recognition library's OpenMP worker threads, put in the
/// environment unless the user set them there:
/// - GOMP_SPINCOUNT=3000: a worker that waits spins only briefly, then sleeps.
///   The runtime's default (300,000 spins) burns the time slices a pass needs
///   as soon as other programs compete for the cores: beside two busy programs
///   on its two cores a pass that decodes words took over 20 times as long,
///   instead of twice. Sleeping at once (OMP_WAIT_POLICY=passive) pays a
///   wake-up at every wait: it measured about a tenth slower on a quiet machine
///   with the spoken-words model, for a tenth less under load. Left alone when
///   OMP_WAIT_POLICY or GOMP_SPINCOUNT is set.
/// - OMP_THREAD_LIMIT=n_threads: no part of the library takes more threads than
///   the run was given (its voice-activity detection asked for four whatever the
///   thread count until our patch gave it the caller's); more crowd fewer cores.
///
/// The OpenMP runtime reads its environment when it is loaded, before `main`, so
/// on Linux this starts the program again (exec of its own file, same arguments
/// and descriptors) with the settings in place; it returns when they are in
/// force, or could not be applied (then the run goes on with the runtime's
/// defaults). A program that another one runs (the dynamic loader started by
/// hand, valgrind) is not started again: the exec would run that other one.
void apply_worker_thread_settings(char** argv, int32_t n_threads);
