#pragma once
// The command lines of the resource folder's scripts. Every script runs under R's own Python with
// -I -S -B, so no interpreter, site folder or bytecode cache of the user's system takes part.
#include "child_process.h"
#include "preferences.h"

#include <QString>

namespace tarv::scripts {

QString python(const QString& resources);

// session.py: prepares and runs the game; working folder S, the fixed environment.
ChildCommand session(const QString& resources, const QString& support, const QString& game, const Preferences& prefs);

// community.py: records the approval of the executable with SHA-256 digest; the fixed environment.
ChildCommand acceptExecutable(const QString& resources, const QString& support, const QString& game,
                              const QString& digest);

// catalog_service.py in mode refresh, pending, update or contribute; inherited environment.
ChildCommand catalogService(const QString& mode, const QString& resources, const QString& support);

// community_catalog.py import F S/Community/imported R/CommunityCatalog.jsonl.
ChildCommand importCatalogue(const QString& resources, const QString& support, const QString& file);

// community_catalog.py export S F R/CommunityCatalog.jsonl.
ChildCommand exportCatalogue(const QString& resources, const QString& support, const QString& file);

}  // namespace tarv::scripts
