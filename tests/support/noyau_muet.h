#pragma once
// A thread that may not ask the kernel about sockets: socket(AF_NETLINK, …)
// fails with EPERM there, as in a sandbox that allows only local and
// Internet sockets. Only the calling thread is bound, for the rest of its
// life: run the code under test on a thread of its own.
namespace quorel::test {

// False when the filter could not be put in place.
bool fermer_les_diagnostics_de_sockets();

}  // namespace quorel::test
