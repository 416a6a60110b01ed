#include "app/dialog_loader.h"
#include "app/velquin_app.h"

int main(int argc, char** argv) {
    return VelquinMain(argc, argv, &RunDialogModule);
}
