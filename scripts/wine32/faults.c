// Run by scripts/wine32.sh once its route is set up: the faults of a 32-bit
// program reach it as Windows reports them (qemu-user alone does not give wine
// what it needs for that; scripts/wine32/trapno.c does). Prints what is wrong
// and exits 1, or exits 0.
#include <stdio.h>
#include <windows.h>

static volatile LONG seenCode;
static volatile ULONG_PTR seenKind, seenAddress;
static DWORD pageSize;

static LONG CALLBACK onFault(EXCEPTION_POINTERS* e) {
  seenCode = (LONG)e->ExceptionRecord->ExceptionCode;
  if (e->ExceptionRecord->NumberParameters >= 2) {
    seenKind = e->ExceptionRecord->ExceptionInformation[0];
    seenAddress = e->ExceptionRecord->ExceptionInformation[1];
  }
  // Lets the write go through, so that the program goes on.
  DWORD old;
  VirtualProtect((void*)(seenAddress & ~(ULONG_PTR)(pageSize - 1)), pageSize, PAGE_READWRITE, &old);
  return EXCEPTION_CONTINUE_EXECUTION;
}

int main(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  pageSize = info.dwPageSize;
  char* page = VirtualAlloc(NULL, pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  if (!page) return printf("faults: no page\n"), 1;
  if (!IsBadWritePtr(page, 1)) return printf("faults: a read-only page counts as writable\n"), 1;
  if (IsBadReadPtr(page, 1)) return printf("faults: a read-only page counts as unreadable\n"), 1;
  AddVectoredExceptionHandler(1, onFault);
  ((volatile char*)page)[16] = 1;
  if (seenCode != (LONG)EXCEPTION_ACCESS_VIOLATION)
    return printf("faults: a write to a read-only page raised %08lx, not an access violation\n", (unsigned long)seenCode), 1;
  if (seenKind != 1 || seenAddress != (ULONG_PTR)(page + 16))
    return printf("faults: the access violation names kind %lu at %p\n", (unsigned long)seenKind, (void*)seenAddress), 1;
  return 0;
}
