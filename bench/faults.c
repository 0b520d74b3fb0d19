/* SPDX-License-Identifier: MIT */
/* Counts the page faults of a program's start-up: runs it once to warm the
 * page cache, then RUNS times with an empty environment and standard output
 * on /dev/null, and prints the median of its minor faults. With --evict, the
 * program's file is first dropped from the page cache, so that the warming
 * run reads it back in as a run after eviction does. Run it under setarch -R,
 * so that every run lays out memory alike. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

enum { maxRuns = 101 };

/* The minor faults of one run of PROGRAM, or -1 when it did not exit 0.
 * posix_spawn shares this process's memory until the exec, so none of the
 * faults counted are a copy of this program's pages. */
static long faultsOfOneRun(char* program) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    char* argv[] = {program, NULL};
    char* envp[] = {NULL};
    pid_t child = 0;
    const int failed =
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ||
        posix_spawn(&child, program, &actions, NULL, argv, envp);
    (void)posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage;
    if (failed || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_minflt;
}

/* Sorts the first N COUNTS in place; N is small. */
static void sortCounts(long* counts, long n) {
    for (long i = 1; i < n; ++i) {
        const long value = counts[i];
        long j = i;
        for (; j > 0 && counts[j - 1] > value; --j) {
            counts[j] = counts[j - 1];
        }
        counts[j] = value;
    }
}

/* Writes PROGRAM's pages out and drops them from the page cache; 0 when done. */
static int evict(const char* program) {
    const int fd = open(program, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int failed = fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0;
    (void)close(fd);
    return failed ? -1 : 0;
}

int main(int argc, char** argv) {
    const int evicting = argc == 4 && strcmp(argv[1], "--evict") == 0;
    argv += evicting;
    argc -= evicting;
    const long runs = argc == 3 ? strtol(argv[1], NULL, 10) : 0;
    if (runs < 1 || runs > maxRuns) {
        (void)fprintf(stderr, "usage: faults [--evict] RUNS PROGRAM (RUNS from 1 to %d)\n",
                      maxRuns);
        return 2;
    }
    if (evicting && evict(argv[2]) != 0) {
        perror("faults: evicting the program");
        return 1;
    }
    long counts[maxRuns];
    if (faultsOfOneRun(argv[2]) < 0) {
        (void)fprintf(stderr, "faults: %s did not run\n", argv[2]);
        return 1;
    }
    for (long i = 0; i < runs; ++i) {
        counts[i] = faultsOfOneRun(argv[2]);
        if (counts[i] < 0) {
            (void)fprintf(stderr, "faults: %s did not run\n", argv[2]);
            return 1;
        }
    }
    sortCounts(counts, runs);
    printf("%ld\n", counts[runs / 2]);
    return 0;
}
