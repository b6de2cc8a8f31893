// The pictures of the scope tree's nodes: the root, an instance, the
// configuration node, a settings group, the activity log and the alert log
// each have their own, so a node's kind shows at a glance.
#pragma once
#include <QIcon>

#include "NodeKind.h"

// The picture of a node of kind; a null icon for NodeKind::None.
QIcon NodeImages_image(NodeKind kind);
