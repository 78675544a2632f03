// Preloaded into the 32-bit wine processes that scripts/wine32.sh runs under
// qemu-i386. Wine tells the kind of a fault from the trap number in the
// signal's context (an access violation is trap 14, a page fault), but
// qemu-user leaves it at -1, so every fault would reach the program as an
// illegal instruction and every guarded access (IsBadWritePtr) would crash.
// The handlers wine installs for the fault signals are wrapped; the wrapper
// fills in the number the kernel would have given, from the signal and its
// code, before wine's handler reads it. A number already set is kept.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>

typedef void (*Handler)(int, siginfo_t*, void*);
typedef int (*Sigaction)(int, const struct sigaction*, struct sigaction*);

static Handler wrapped[NSIG];

// The x86 exception number behind a fault signal as Linux reports it.
static int trapOf(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV:
      return info->si_code == SI_KERNEL ? 13 : 14;  // general protection, page fault
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? 17 : 14;
    case SIGILL:
      return 6;  // invalid opcode
    case SIGFPE:
      return info->si_code == FPE_INTDIV ? 0 : info->si_code == FPE_INTOVF ? 4 : 16;
    case SIGTRAP:
      return info->si_code == TRAP_TRACE ? 1 : 3;  // single step, breakpoint
    default:
      return -1;
  }
}

static void fillTrapThenHandle(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  if (uc->uc_mcontext.gregs[REG_TRAPNO] == -1) uc->uc_mcontext.gregs[REG_TRAPNO] = trapOf(sig, info);
  wrapped[sig](sig, info, context);
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  static Sigaction next;
  if (!next) next = (Sigaction)dlsym(RTLD_NEXT, "sigaction");
  if (!act || !(act->sa_flags & SA_SIGINFO) || sig <= 0 || sig >= NSIG || trapOf(sig, &(siginfo_t){0}) < 0)
    return next(sig, act, old);
  struct sigaction mine = *act;
  Handler previous = wrapped[sig];
  wrapped[sig] = act->sa_sigaction;
  mine.sa_sigaction = fillTrapThenHandle;
  int rc = next(sig, &mine, old);
  if (rc != 0) wrapped[sig] = previous;
  if (old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fillTrapThenHandle) old->sa_sigaction = previous;
  return rc;
}
