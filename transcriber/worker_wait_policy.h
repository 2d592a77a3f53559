#pragma once

/// Has the recognition library's worker threads sleep while they wait for work
/// instead of spinning. Spinning workers burn the time slices a pass needs as soon
/// as other programs compete for the cores: on two busy cores a pass then takes up
/// to four times as long instead of twice. A wait policy the user set
/// (OMP_WAIT_POLICY or GOMP_SPINCOUNT) is left as it is.
///
/// The OpenMP runtime reads its environment when it is loaded, before `main`, so
/// on Linux this starts the program again (exec, same arguments and descriptors)
/// with the policy in its environment; it returns when the policy is in force,
/// or could not be applied (then the run goes on with the runtime's defaults).
void use_sleeping_worker_waits(char** argv);
