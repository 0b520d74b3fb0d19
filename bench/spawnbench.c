/* Times whole runs of programs: spawns each one many times with standard
 * output on /dev/null and an empty environment, the programs taking turns
 * round by round so that drift in the machine hits them all alike.
 *
 * usage: spawnbench ROUNDS SPAWNS_PER_ROUND PROGRAM...
 * prints, one line a program: PROGRAM MEDIAN_NS_PER_RUN MEDIAN_MAXRSS_KIB */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* qsort fixes the signature. */
/* NOLINTNEXTLINE(bugprone-easily-swappable-parameters) */
static int compare(const void* a, const void* b) {
    const long x = *(const long*)a;
    const long y = *(const long*)b;
    return (x > y) - (x < y);
}

static long median(long* values, long count) {
    qsort(values, (size_t)count, sizeof *values, compare);
    return values[count / 2];
}

/* A positive count, or 0 when `text` is not one. */
static long count(const char* text) {
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    return (end != text && *end == '\0' && value > 0) ? value : 0;
}

static long nanoseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000L + now.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s ROUNDS SPAWNS_PER_ROUND PROGRAM...\n", argv[0]);
        return 2;
    }
    const long rounds = count(argv[1]);
    const long spawns = count(argv[2]);
    const int programs = argc - 3;
    if (rounds < 1 || spawns < 1) {
        fprintf(stderr, "%s: ROUNDS and SPAWNS_PER_ROUND must be positive\n", argv[0]);
        return 2;
    }
    long* perRun = malloc(sizeof(long) * (size_t)(rounds * programs));
    long* maxrss = malloc(sizeof(long) * (size_t)(rounds * spawns * programs));
    if (perRun == NULL || maxrss == NULL) {
        perror("malloc");
        return 1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* noEnvironment[] = {NULL};

    for (long round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < programs; ++turn) {
            /* Rotate who goes first, so no program always runs on a cold cache. */
            const int p = (int)((turn + round) % programs);
            char* args[] = {argv[3 + p], NULL};
            const long start = nanoseconds();
            for (long s = 0; s < spawns; ++s) {
                pid_t child;
                if (posix_spawn(&child, args[0], &actions, NULL, args, noEnvironment) != 0) {
                    perror(args[0]);
                    return 1;
                }
                int status;
                struct rusage usage;
                if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
                    WEXITSTATUS(status) != 0) {
                    fprintf(stderr, "%s: run failed\n", args[0]);
                    return 1;
                }
                maxrss[(p * rounds + round) * spawns + s] = usage.ru_maxrss;
            }
            perRun[p * rounds + round] = (nanoseconds() - start) / spawns;
        }
    }

    for (int p = 0; p < programs; ++p) {
        printf("%s %ld %ld\n", argv[3 + p], median(perRun + p * rounds, rounds),
               median(maxrss + p * rounds * spawns, rounds * spawns));
    }
    return 0;
}
