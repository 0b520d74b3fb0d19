/* SPDX-License-Identifier: MIT */
/* Times two programs in turn, ROUNDS rounds of one run of each, and prints
 * the median of the per-round ratios of A's wall time to B's beside their
 * quartiles, then each program's median run in microseconds. Taking both in
 * every round, in alternating order, cancels whatever else the machine does
 * at the time. Runs have an empty environment and standard output on
 * /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { minRounds = 1, maxRounds = 20000 };

static double ratios[maxRounds];
static double timesA[maxRounds];
static double timesB[maxRounds];

/* The wall time of one run of PROGRAM in seconds, or -1 when it did not exit 0. */
static double timeOneRun(char* program, const posix_spawn_file_actions_t* actions) {
    char* argv[] = {program, NULL};
    char* envp[] = {NULL};
    struct timespec start;
    struct timespec end;
    pid_t child = 0;
    int status = 0;
    (void)clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&child, program, actions, NULL, argv, envp) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    (void)clock_gettime(CLOCK_MONOTONIC, &end);
    return (double)(end.tv_sec - start.tv_sec) + ((double)(end.tv_nsec - start.tv_nsec) * 1e-9);
}

/* qsort's order of doubles. */
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): qsort's signature
static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

/* The value at fraction AT of the N sorted VALUES. */
static double quantile(const double* values, long n, double at) {
    return values[(long)((at * (double)(n - 1)) + 0.5)];
}

int main(int argc, char** argv) {
    const long rounds = argc == 4 ? strtol(argv[1], NULL, 10) : 0;
    if (rounds < minRounds || rounds > maxRounds) {
        (void)fprintf(stderr, "usage: wall ROUNDS A B (ROUNDS from %d to %d)\n", minRounds,
                      maxRounds);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        (void)fprintf(stderr, "wall: out of memory\n");
        return 1;
    }
    /* One run of each first, so neither pays for a cold page cache. */
    if (timeOneRun(argv[2], &actions) < 0 || timeOneRun(argv[3], &actions) < 0) {
        (void)fprintf(stderr, "wall: %s or %s did not run\n", argv[2], argv[3]);
        return 1;
    }
    for (long i = 0; i < rounds; ++i) {
        const int aFirst = i % 2 == 0;
        const double first = timeOneRun(argv[aFirst ? 2 : 3], &actions);
        const double second = timeOneRun(argv[aFirst ? 3 : 2], &actions);
        if (first < 0 || second < 0) {
            (void)fprintf(stderr, "wall: %s or %s did not run\n", argv[2], argv[3]);
            return 1;
        }
        timesA[i] = aFirst ? first : second;
        timesB[i] = aFirst ? second : first;
        ratios[i] = timesA[i] / timesB[i];
    }
    qsort(ratios, (size_t)rounds, sizeof *ratios, byValue);
    qsort(timesA, (size_t)rounds, sizeof *timesA, byValue);
    qsort(timesB, (size_t)rounds, sizeof *timesB, byValue);
    printf("%.3f %.3f %.3f %.1f %.1f\n", quantile(ratios, rounds, 0.5),
           quantile(ratios, rounds, 0.25), quantile(ratios, rounds, 0.75),
           quantile(timesA, rounds, 0.5) * 1e6, quantile(timesB, rounds, 0.5) * 1e6);
    (void)posix_spawn_file_actions_destroy(&actions);
    return 0;
}
