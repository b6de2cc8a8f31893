// Instances made and removed, and their services started and stopped, on
// the scope tree's selection and the current instance.
#pragma once
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ScopeTree;
class frmCreateInstance;
class frmPassphrasePrompt;
struct ServiceStartMark;
struct SnapInContext;

class InstanceService {
public:
    InstanceService(SnapInContext& ctx, ScopeTree& scope) : ctx_(ctx), scope_(scope) {}

    // The engine program run for "-service create" and "-service delete";
    // empty: "vl" in the install folder.
    std::string enginePath;
    // Longest wait for a service to reach the state asked for.
    std::chrono::milliseconds waitLimit{60000};
    // The local host name lookup: "Error: ..." when it fails.
    std::function<std::string()> hostNameLookup;

    // Asks for a name and makes the instance, its item selected; deletes
    // the selected instance (not the default one) once confirmed.
    void newInstance();
    void deleteInstance();
    // The current instance's service.
    bool startVL();
    bool stopVL();
    bool restartVL();
    // Asks with text first; true when the user answered OK on an instance
    // while no command waits.
    bool confirm(const char* text);

private:
    bool runEngine(const QStringList& args, QString* output);
    bool saveNewInstance(const std::string& name);
    bool createInstDir(const std::string& name);
    bool createService(const std::string& service, const std::string& displayName, const std::string& description);
    bool deleteService(const std::string& name);
    bool removeInstDir(const std::string& name);
    bool stopService(const std::string& key);
    bool waitFor(const std::string& key, const std::string& wanted);
    void showOutcome(const std::string& key, const ServiceStartMark* start = nullptr);

    SnapInContext& ctx_;
    ScopeTree& scope_;
    // Created on first use, kept for the snap-in's life.
    std::shared_ptr<frmCreateInstance> createForm_;
    std::shared_ptr<frmPassphrasePrompt> passphraseForm_;
};
