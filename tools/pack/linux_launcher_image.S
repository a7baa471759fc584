// The Linux launcher image that the native build made (LINUX_LAUNCHER_IMAGE, the file's path),
// carried inside the packer on every host.
#ifdef _WIN32
  .section .rdata,"dr"
#else
  .section .rodata
#endif
  .balign 16
  .globl zamrik_linux_launcher_image
zamrik_linux_launcher_image:
  .incbin LINUX_LAUNCHER_IMAGE
  .globl zamrik_linux_launcher_image_end
zamrik_linux_launcher_image_end:
#ifndef _WIN32
  .section .note.GNU-stack,"",@progbits
#endif
