// Allocates as many blocks as its argument says (by malloc, and once by operator new) and
// exits: shows that the allocation trap counts what it must, in every build.
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 0;
    for (int i = 0; i < blocks; ++i) {
        // volatile, so that the compiler cannot drop an allocation that nothing reads.
        void* volatile block = std::malloc(100);
        std::memset(block, 0, 100);
        std::free(block);
    }
    int* volatile one = new int(7);
    delete one;
    return 0;
}
