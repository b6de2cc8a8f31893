/*
 * Stores an instance's properties path, then loads its document from it.
 */
#include "InstanceNode.h"

bool InstanceNode::setPropFile(const std::string& path) {
    propFile_ = path;
    return m_PropXMLObj->SetXMLFile(path);
}
