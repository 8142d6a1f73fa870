// plugin_host.cpp - loading dsp_qorb as the player does.
#include "host/plugin_host.h"

#include <sys/stat.h>

#ifndef HALVORA_INSTALLED_PLUGIN_DIR
// The folder is joined to the command's own folder, so from <prefix>/bin the default reaches
// <prefix>/lib/halvora.
#define HALVORA_INSTALLED_PLUGIN_DIR "../lib/halvora"
#endif

namespace halvora {

namespace {

// stat follows symbolic links, so a link to a regular file counts; a folder, a missing path or a
// broken link does not.
bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindPlugin(const std::string& program_path) {
    const size_t slash = program_path.rfind('/');
    // A bare program name with no slash gives ".", so the search starts in the current directory;
    // "/usr/bin/halvora" gives "/usr/bin".
    const std::string bin = slash == std::string::npos ? "." : program_path.substr(0, slash);
    const std::string name = std::string("dsp_qorb") + platform::kLibrarySuffix;
    // The build tree's folder comes first, so a built plug-in wins over an installed one; the
    // second string relies on literal concatenation.
    for (const std::string& folder : {bin + "/plugins", bin + "/" HALVORA_INSTALLED_PLUGIN_DIR}) {
        std::string path = folder;
        path += '/';
        path += name;
        if (IsFile(path)) return path;
    }
    return {};
}

// Quit must run while the library is still mapped, so Stop comes before the unload; after a failed
// Load, library_ still holds whatever was loaded.
PluginHost::~PluginHost() {
    Stop();
    platform::UnloadModule(library_);
}

bool PluginHost::Load(const std::string& path, std::string* error) {
    library_ = platform::LoadModule(path.c_str(), nullptr);
    if (!library_) {
        *error = "cannot load the plug-in '" + path + "': " + platform::LastLoadError();
        return false;
    }
    auto get_header =
        reinterpret_cast<DspGetHeaderFn>(platform::FindSymbol(library_, DSP_GET_HEADER_EXPORT));
    if (!get_header) {
        *error = "'" + path + "' is not a DSP plug-in (no " DSP_GET_HEADER_EXPORT ")";
        return false;
    }
    header_ = get_header();
    // The header version must match exactly, and getModule must exist before it is called.
    if (!header_ || header_->version != DSP_HEADER_VERSION || !header_->getModule) {
        *error = "'" + path + "' has a DSP header this host does not know";
        return false;
    }
    module_ = header_->getModule(0);
    // Start, Process and Stop call these three without further checks, so all must be present
    // here.
    if (!module_ || !module_->Init || !module_->ModifySamples || !module_->Quit) {
        *error = "'" + path + "' offers no usable module 0";
        return false;
    }
    // The plug-in's own report beside the player's contract; a plug-in may lack it.
    over_level_ = reinterpret_cast<QorbGetOverLevelFn>(
        platform::FindSymbol(library_, QORB_OVER_LEVEL_EXPORT));
    return true;
}

bool PluginHost::OverLevel(QorbOverLevel* counts) const {
    if (!over_level_) return false;
    over_level_(counts);
    return true;
}

void PluginHost::Start() {
    // Start does nothing without a loaded module, and a second call does nothing; Init's result is
    // ignored, so running_ is set even if Init failed.
    if (!module_ || running_) return;
    module_->parent = nullptr;  // a command has no main window to own the plug-in's windows
    module_->instance = library_;
    module_->Init(module_);  // reports its own failures; 0 either way
    running_ = true;
}

int32_t PluginHost::Process(int16_t* samples, int32_t frames, int32_t bits, int32_t channels,
                            int32_t rate) {
    // Before Start or after Stop, the block passes untouched and all its frames count as kept.
    if (!running_) return frames;
    return module_->ModifySamples(module_, samples, frames, bits, channels, rate);
}

void PluginHost::Stop() {
    if (!running_) return;
    module_->Quit(module_);
    running_ = false;
}

}  // namespace halvora
