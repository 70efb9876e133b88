// NSS for the whole process, and the PKCS#11 modules found for it: those the database registers,
// those of p11-kit's configuration, those of the user's Firefox profiles (firefox_profiles.hpp)
// and those token makers install at known paths (known_modules.hpp), each library once. Also the
// record of every slot across listings (slot_calls.hpp) and the refresh of the modules' token lists.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "certstore/nss/nss_handles.hpp"
#include "certstore/nss/nss_store.hpp"
#include "certstore/nss/slot_calls.hpp"
#include "common/erro.hpp"

namespace certstore::nss {

struct Process {
    std::mutex m;
    bool started = false;
    qa::Error failure;
    std::vector<ModuleRecord> records;
    std::set<std::string> loaded;  // the files (moduleFile) of the modules tried
    // A refresh of the modules' token lists still running (abandoned by a listing).
    SlotRecordPtr refresh = std::make_shared<SlotRecord>();
    // Every slot's record, by module and slot id, across listings and stores: two tokens alike in
    // every label are two slots.
    std::map<std::pair<SECMODModuleID, CK_SLOT_ID>, SlotRecordPtr> slots;
};

// The process's one record; kept for the process's life: abandoned threads may use it.
Process& process();

// The record of a slot of a module, made on first use.
SlotRecordPtr slotRecord(SECMODModule* m, PK11SlotInfo* slot);

// Whether a refresh of the modules' token lists that did not come back in time holds the module:
// it holds every module but NSS's own (it asks each for its slots, and finalises and initialises
// again those with fixed slots), and no call may reach them until it returns.
bool heldByRefresh(const SECMODModule* m);

// The file a module's library is (its device and inode), for telling one module reached two ways:
// through a link, another link to the same file, or a bare file name the loader finds.
std::string moduleFile(const std::string& library);

// The real path of a file, for what is named to NSS and for comparing database folders.
std::string realPath(const std::string& path);

// Initialises NSS once for the process: read-only on the database, or without one when the folder
// is absent; then the modules of every source, each library once. `fresh` tells whether this call
// did it.
qa::Error initialise(const Options& o, bool& fresh);

// The modules NSS holds, each with a reference.
std::vector<UniqueModule> modules();

// Looks again for tokens inserted and removed since the last listing; a module whose slots are all
// fixed is finalised and initialised again.
void refreshModules();

}  // namespace certstore::nss
