/* The entry of a main library that zamrik-pack packs. The launcher loads the library in its
   child process and calls this function with the process's arguments (argv[0] is the
   launcher's full path) and the library's own full path below the unpack directory; the
   result is the exit status of the launcher.

   The launcher finds the entry by ordinal 1. zamrik_add_onefile() (CMake package
   ZamrikOnefile) exports it so; without CMake, link the library with a .def file that says
       EXPORTS
         zamrik_onefile_main @1 NONAME
*/
#ifndef ZAMRIK_ONEFILE_H
#define ZAMRIK_ONEFILE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

int zamrik_onefile_main(int argc, wchar_t** argv, const wchar_t* library_path);

#ifdef __cplusplus
}
#endif

#endif
