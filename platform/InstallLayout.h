// Where the programs of an installation find the files installed with them.
//
// Installed, the programs lie in the folder "bin" of the install folder,
// which holds everything else: the console's page templates ("html"), the
// instance templates ("samples"), the help topics, the console's plugins
// and the instance folders. So an instance may be named like any program.
// In a build folder everything lies side by side. An installation that
// keeps its data apart from its files (the Debian package: /usr is the
// package's own) has in the install folder a link "instances" to the folder
// of its instance folders.
#pragma once
#include <string>

// The folder of the running program's file (links resolved), with a
// trailing "/"; "" when it cannot be read.
std::string InstallLayout_programFolder();

// The install folder of a program in programFolder (with a trailing "/"):
// the folder above when programFolder is a "bin" folder whose parent holds
// the "html" folder (the installed layout), else programFolder itself.
std::string InstallLayout_installFolder(const std::string& programFolder);

// The install folder of the running program.
std::string InstallLayout_folder();

// The folder of the programs of installFolder (with a trailing "/"): its
// "bin" folder when that holds the engine program, else installFolder.
std::string InstallLayout_programsOf(const std::string& installFolder);

// The folder of the instance folders of installFolder, and of the default
// instance's learned data "sbm" (the engine's program directory), with a
// trailing "/": the folder the install folder's link "instances" names
// when it has that link, else the install folder ("" for "").
std::string InstallLayout_dataFolder(const std::string& installFolder);
