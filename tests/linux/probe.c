/* The program that the Linux launcher tests pack: it tells what it received and does what
   PROBE_MODE asks, so that each test can look at one thing the launcher passes on. */
#define _GNU_SOURCE
#include <ftw.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static volatile sig_atomic_t received;
static volatile sig_atomic_t count;

static void note(int signal_number) {
  received = signal_number;
  ++count;
}

static volatile sig_atomic_t from_parent;

/* A signal that the launcher sent, not the terminal. */
static void note_sender(int signal_number, siginfo_t* info, void* context) {
  (void)context;
  note(signal_number);
  if (info->si_code == SI_USER && info->si_pid == getppid()) ++from_parent;
}

static void own_folder(char* folder) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  strcpy(folder, dirname(path));
}

static const char* variables[] = {"ZAMRIK_ONEFILE_PARENT", "ZAMRIK_ONEFILE_START", "ZAMRIK_ONEFILE_TIME_US",
                                  "ZAMRIK_ONEFILE_RANDOM", "ZAMRIK_ONEFILE_DIRECTORY", "ZAMRIK_ORIGINAL_ARGV0", "ZAMRIK_ONEFILE_UNPACK_DIRECTORY",
                                  "ZAMRIK_ONEFILE_CHILD", "PROBE_EXTRA", "HOME"};

static size_t tree_root_length;

/* One entry of the unpack directory: its path below it, then "link" and the link's text, or
   "x" or "-" for the executable mark and the FNV-1a hash of the file's bytes in hex, each ended
   by a 0 byte. */
static int show_entry(const char* path, const struct stat* status, int type, struct FTW* where) {
  (void)where;
  const char* relative = path + tree_root_length + 1;
  if (type == FTW_D || strcmp(relative, "zamrik-runner.run") == 0) return 0;
  fwrite(relative, 1, strlen(relative) + 1, stdout);
  if (type == FTW_SL) {
    char text[PATH_MAX];
    ssize_t length = readlink(path, text, sizeof text);
    fwrite("link", 1, 5, stdout);
    fwrite(text, 1, length > 0 ? (size_t)length : 0, stdout);
  } else {
    fwrite((status->st_mode & S_IXUSR) ? "x" : "-", 1, 2, stdout);
    FILE* file = fopen(path, "rb");
    unsigned long long hash = 14695981039346656037ull;
    int c;
    while (file != NULL && (c = fgetc(file)) != EOF) hash = (hash ^ (unsigned char)c) * 1099511628211ull;
    if (file != NULL) fclose(file);
    printf("%016llx", hash);
  }
  fputc(0, stdout);
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = getenv("PROBE_MODE");
  char folder[PATH_MAX];
  own_folder(folder);
  if (mode == NULL || strcmp(mode, "args") == 0) {
    /* Every argument after the first, each ended by a 0 byte. */
    for (int i = 1; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
    return 0;
  }
  if (strcmp(mode, "tree") == 0) {
    const char* root = getenv("ZAMRIK_ONEFILE_UNPACK_DIRECTORY");
    if (root == NULL) return 98;
    tree_root_length = strlen(root);
    return nftw(root, show_entry, 16, FTW_PHYS) == 0 ? 0 : 97;
  }
  if (strcmp(mode, "exit") == 0) return atoi(getenv("PROBE_STATUS"));
  if (strcmp(mode, "signal") == 0) {
    const int signal_number = atoi(getenv("PROBE_SIGNAL"));
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return 99;
  }
  if (strcmp(mode, "env") == 0) {
    for (size_t i = 0; i < sizeof variables / sizeof variables[0]; ++i) {
      const char* value = getenv(variables[i]);
      printf("%s=%s\n", variables[i], value ? value : "(unset)");
    }
    printf("folder=%s\n", folder);
    return 0;
  }
  if (strcmp(mode, "echo") == 0) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, got, stdout);
    fputs("to standard error\n", stderr);
    return 0;
  }
  if (strcmp(mode, "tty") == 0) {
    printf("tty %d %d %d foreground %d\n", isatty(0), isatty(1), isatty(2), tcgetpgrp(0) == getpgrp());
    return 0;
  }
  if (strcmp(mode, "wait-signal") == 0) {
    /* Counts the signals that ask to end, for a moment after the first, so that one sent twice
       shows; USR1, USR2, ALRM and the first real-time one end it no more than SIGTERM does. */
    const int noted[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN};
    for (size_t i = 0; i < sizeof noted / sizeof noted[0]; ++i) signal(noted[i], note);
    printf("ready\n");
    fflush(stdout);
    for (int i = 0; i < 1000 && count == 0; ++i) usleep(10000);
    usleep(300000);
    printf("got %d count %d\n", (int)received, (int)count);
    return 42;
  }
  if (strcmp(mode, "interrupts") == 0) {
    /* Counts SIGINTs until none has come for a second: how many, and how many the launcher sent. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = note_sender;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGINT, &action, NULL);
    printf("ready\n");
    fflush(stdout);
    int last = 0;
    for (int quiet = 0; quiet < 100; ++quiet, usleep(10000)) {
      if (count != last) quiet = 0;
      last = count;
    }
    printf("count %d from launcher %d\n", (int)count, (int)from_parent);
    return 42;
  }
  if (strcmp(mode, "ignore-term") == 0) {
    signal(SIGTERM, SIG_IGN);
    printf("ready\n");
    fflush(stdout);
    sleep(30);
    return 0;
  }
  if (strcmp(mode, "sleep") == 0) {
    printf("%d %s\n", (int)getpid(), folder);
    fflush(stdout);
    sleep(30);
    return 0;
  }
  if (strcmp(mode, "pause") == 0) {
    /* Runs for PROBE_MILLISECONDS, then ends well. */
    usleep((useconds_t)atoi(getenv("PROBE_MILLISECONDS")) * 1000);
    return 0;
  }
  if (strcmp(mode, "files") == 0) {
    /* For each argument, a path below the folder: what it is and, for a link, its text. */
    for (int i = 1; i < argc; ++i) {
      char path[PATH_MAX * 2];
      snprintf(path, sizeof path, "%s/%s", folder, argv[i]);
      struct stat status;
      if (lstat(path, &status) != 0) {
        printf("%s missing\n", argv[i]);
        continue;
      }
      if (S_ISLNK(status.st_mode)) {
        char text[PATH_MAX];
        ssize_t length = readlink(path, text, sizeof text - 1);
        text[length > 0 ? length : 0] = '\0';
        printf("%s link %s readable %d\n", argv[i], text, access(path, R_OK) == 0);
      } else {
        printf("%s file %s\n", argv[i], (status.st_mode & S_IXUSR) ? "executable" : "plain");
      }
    }
    return 0;
  }
  fprintf(stderr, "probe: unknown mode %s\n", mode);
  return 99;
}
