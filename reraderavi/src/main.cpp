#include "reraderavi/app/startup.hpp"

#include <QtQml/QQmlExtensionPlugin>

// The interface's QML module is linked in statically.
Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

int main(int argc, char** argv) { reraderavi::app::end_process(reraderavi::app::run_program(argc, argv)); }
