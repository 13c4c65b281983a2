/*
 * Installs the boundary's parts in a fixed order and records once they all stand. The audit hook
 * goes in on its own, before the interpreter starts; activate then installs the built-in module
 * gate, then the descriptor ledger's scan, then the os, thread and opener gates, then the
 * code-object, compile and codec gates. The game folder and native allow-list calls hand straight
 * on to the guards that keep them.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/script_boundary.h"

#include "engines/tamrel/script/boundary/audit_rules.h"
#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/code_object_gate.h"
#include "engines/tamrel/script/boundary/codec_registry_gate.h"
#include "engines/tamrel/script/boundary/compile_gate.h"
#include "engines/tamrel/script/boundary/descriptor_ledger.h"
#include "engines/tamrel/script/boundary/game_folder_guard.h"
#include "engines/tamrel/script/boundary/opener_gate.h"
#include "engines/tamrel/script/boundary/os_gates.h"
#include "engines/tamrel/script/boundary/thread_gate.h"
#include "platform/log.h"

namespace tamrel::script {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

bool g_active = false;

}  // namespace

bool ScriptBoundary::install_audit_hook() {
    // PySys_AddAuditHook may be called before the interpreter is initialised, which is when this
    // must run.
    if (PySys_AddAuditHook(boundary::AuditRules::hook, nullptr) != 0) {
        velkoran::log(LogLevel::Error, "ScriptBoundary: the audit hook could not be installed");
        return false;
    }
    return true;
}

bool ScriptBoundary::activate() {
    // A second call after success installs nothing again.
    if (g_active) return true;
    if (!boundary::BuiltinModuleGate::install()) return false;
    // The module gate is already in place, so gc is made through its ungated path and handed to
    // the ledger.
    PyObject* collector = boundary::BuiltinModuleGate::create_ungated("gc");
    const bool found = boundary::DescriptorLedger::find_file_objects(collector);
    Py_XDECREF(collector);
    // The || chain stops at the first failure, leaving the later gates uninstalled and the flag
    // false, so a later call starts again from the module gate.
    if (!found || !boundary::OsGates::install() || !boundary::ThreadGate::install() ||
        !boundary::OpenerGate::install()) {
        PyErr_Clear();
        velkoran::log(LogLevel::Error, "ScriptBoundary: the gates of os and _thread could not be installed");
        return false;
    }
    if (!boundary::CodeObjectGate::install()) {
        velkoran::log(LogLevel::Error,
                      "ScriptBoundary: the interpreter's importer has no code to unmarshal with");
        return false;
    }
    if (!boundary::CompileGate::install() || !boundary::CodecRegistryGate::install()) {
        PyErr_Clear();
        velkoran::log(LogLevel::Error,
                      "ScriptBoundary: the interpreter's compile and codecs could not be gated");
        return false;
    }
    // Set only here, after every step succeeded; any failure above leaves active() false.
    g_active = true;
    return true;
}

bool ScriptBoundary::active() {
    return g_active;
}

void ScriptBoundary::set_game_folder(const fs::path& folder) {
    boundary::GameFolderGuard::set_folder(folder);
}

const fs::path& ScriptBoundary::game_folder() {
    return boundary::GameFolderGuard::folder();
}

const std::vector<std::string>& ScriptBoundary::allowed_native_modules() {
    return boundary::BuiltinModuleGate::allowed_list();
}

void ScriptBoundary::allow_native_module(std::string_view name) {
    boundary::BuiltinModuleGate::allow(name);
}

}  // namespace tamrel::script
