// Storage operations of replication, gathered: the change log, the apply step that writes a
// change received from another node into the business tables, held and refused records, lost
// returns, and this node's identity.
#pragma once

#include "storage/change_apply.h"
#include "storage/change_log.h"
#include "storage/held_store.h"
#include "storage/lost_returns_store.h"
#include "storage/node_identity_store.h"
