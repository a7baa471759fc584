// The license of the launcher and the notices of the code linked into it, carried as text in
// every executable made from the launcher image, as the notices' licenses ask.
#ifdef _WIN32
  .section .rdata,"dr"
#else
  // Retained: nothing refers to it, and the Linux image is linked with --gc-sections.
  .section .rodata.zamrik_notices,"aR"
#endif
  .globl zamrik_notices
zamrik_notices:
  .incbin LICENSE_FILE
  .ascii "\n"
  .incbin NOTICES_FILE
  .byte 0
#ifndef _WIN32
  // Without this note the linker would give the whole image an executable stack.
  .section .note.GNU-stack,"",@progbits
#endif
