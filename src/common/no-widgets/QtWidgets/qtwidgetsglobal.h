// Found before Qt's own header of this name by the libraries that must stay free of widgets
// (see pelloranti_forbid_widgets in src/CMakeLists.txt): every header of Qt Widgets, and of
// Qt Print Support, includes it first, so using one of them there stops the build here.
#error "This library links no Qt Widgets: keep widget code in forms, controls or common/widgets"
