/* echo_args: writes each argument it was given, one per line in brackets, to
 * args.txt in the current folder, and exits with 7; the child that
 * run_program_check starts. */
#include <stdio.h>

int main(int argc, char** argv) {
    FILE* f = fopen("args.txt", "wb");
    if (!f)
        return 1;
    for (int i = 1; i < argc; ++i)
        fprintf(f, "[%s]\n", argv[i]);
    fclose(f);
    return 7;
}
