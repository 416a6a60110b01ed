#include "app/velquin_app.h"

int main(int argc, char** argv) {
    return VelquinMain(argc, argv, nullptr);
}
