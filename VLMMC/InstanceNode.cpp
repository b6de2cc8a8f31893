#include "InstanceNode.h"

void InstanceNode::setPropFile(const std::string& path) {
    propFile_ = path;
    m_PropXMLObj->SetXMLFile(path);
}
