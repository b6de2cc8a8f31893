/*
 * Frees the page's learning state by releasing its style-sheet scanner.
 */
#include "HTMLDocHooks.h"

#include "HTMLDoc.h"

void HTMLDoc_release_learning(HTMLDoc* doc) { HTMLDoc_release_scripts(doc); }
