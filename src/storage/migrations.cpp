// The numbered schema migrations, applied in order by `migrate`. Tables are created without
// IF NOT EXISTS so that a table already there makes its migration fail instead of being skipped.
#include "storage/database.h"

namespace zelmor::storage {

namespace {

constexpr Migration kMigrations[] =
    {
        {1,
         R"sql(CREATE TABLE product (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, sku_root TEXT, name TEXT NOT NULL);
CREATE TABLE variant (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, product_id TEXT NOT NULL, sku TEXT NOT NULL, name_suffix TEXT, barcode TEXT, sold_by TEXT NOT NULL);
CREATE TABLE inventory_movement (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, idempotency_key TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, product_id TEXT NOT NULL, location_id TEXT NOT NULL, delta INTEGER NOT NULL, reason TEXT NOT NULL);
CREATE INDEX ix_movement_stock ON inventory_movement(product_id, location_id);
CREATE TABLE sale (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, idempotency_key TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, register_id TEXT NOT NULL, shift_id TEXT NOT NULL, user_id TEXT NOT NULL, status TEXT NOT NULL, total INTEGER NOT NULL);
CREATE TABLE sale_line (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, sale_id TEXT NOT NULL, variant_id TEXT NOT NULL, sku_snapshot TEXT NOT NULL, name_snapshot TEXT NOT NULL, qty INTEGER NOT NULL, unit_price INTEGER NOT NULL, line_total INTEGER NOT NULL);
CREATE TABLE payment (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, idempotency_key TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, sale_id TEXT NOT NULL, method TEXT NOT NULL, amount INTEGER NOT NULL, reference TEXT);
CREATE TABLE outbox (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, idempotency_key TEXT NOT NULL, entity TEXT NOT NULL, payload BLOB NOT NULL, created_seq INTEGER);)sql"},
        {2,
         R"sql(CREATE TABLE event_log (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, actor_id TEXT, kind TEXT NOT NULL, context TEXT NOT NULL DEFAULT '{}');
CREATE TABLE audit_log (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, register_id TEXT NOT NULL, seq INTEGER NOT NULL, action TEXT NOT NULL, actor_id TEXT, details TEXT NOT NULL DEFAULT '{}', hlc TEXT NOT NULL, prev_hash TEXT NOT NULL, record_hash TEXT NOT NULL, UNIQUE(register_id, seq));)sql"},
        {3, R"sql(ALTER TABLE sale ADD COLUMN created_ms INTEGER NOT NULL DEFAULT 0;
CREATE INDEX ix_sale_created ON sale(created_ms);)sql"},
        {4,
         R"sql(CREATE TABLE catalog_item (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, sku TEXT NOT NULL, name TEXT NOT NULL, category TEXT, barcode TEXT, price_minor INTEGER NOT NULL DEFAULT 0, emoji TEXT);)sql"},
        {5,
         R"sql(CREATE TABLE customer (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, name TEXT NOT NULL, phone TEXT, notes TEXT);)sql"},
        {6, R"sql(ALTER TABLE catalog_item ADD COLUMN sold_by TEXT NOT NULL DEFAULT 'piece';)sql"},
        {7, R"sql(ALTER TABLE sale ADD COLUMN customer_id TEXT;)sql"},
        {8,
         R"sql(CREATE TABLE business_config (id TEXT PRIMARY KEY, business_name TEXT NOT NULL, branch TEXT NOT NULL, address TEXT, phone TEXT, rfc TEXT, ticket_footer TEXT, currency TEXT NOT NULL DEFAULT 'MXN', tax_percent INTEGER NOT NULL DEFAULT 16, giro TEXT, updated_ms INTEGER NOT NULL DEFAULT 0);)sql"},
        {9,
         R"sql(CREATE TABLE product_component (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, parent_variant_id TEXT NOT NULL, component_variant_id TEXT NOT NULL, qty_milli INTEGER NOT NULL);
CREATE INDEX ix_component_parent ON product_component(parent_variant_id);)sql"},
        {10, R"sql(ALTER TABLE catalog_item ADD COLUMN cost_minor INTEGER NOT NULL DEFAULT 0;)sql"},
        {11,
         R"sql(CREATE TABLE store_location (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, name TEXT NOT NULL, address TEXT, is_default INTEGER NOT NULL DEFAULT 0);)sql"},
        {12,
         R"sql(CREATE TABLE change_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, op_id TEXT NOT NULL UNIQUE, node_id TEXT NOT NULL, tenant_id TEXT NOT NULL, entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL, payload TEXT NOT NULL, hlc TEXT NOT NULL, schema_version INTEGER NOT NULL DEFAULT 1);
CREATE TABLE sync_cursor (peer TEXT NOT NULL, direction TEXT NOT NULL, seq INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (peer, direction));)sql"},
        {13, R"sql(CREATE TABLE node_identity (id TEXT PRIMARY KEY, node_id TEXT NOT NULL);)sql"},
        {14, R"sql(ALTER TABLE sale ADD COLUMN location_id TEXT;
UPDATE sale SET location_id = (SELECT id FROM store_location WHERE is_default = 1 LIMIT 1) WHERE location_id IS NULL;
CREATE INDEX ix_sale_location ON sale(location_id);)sql"},
        {15, R"sql()sql"},
        {16,
         R"sql(CREATE TABLE app_user (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, name TEXT NOT NULL, username TEXT NOT NULL UNIQUE, pin_hash TEXT NOT NULL, role TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, created_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE session (token TEXT PRIMARY KEY, user_id TEXT NOT NULL, created_ms INTEGER NOT NULL, expires_ms INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX ix_session_user ON session(user_id);)sql"},
        {17, R"sql(ALTER TABLE business_config ADD COLUMN brand_color TEXT;)sql"},
        {18,
         R"sql(CREATE TABLE shift (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, location_id TEXT NOT NULL, register_id TEXT NOT NULL, opened_by TEXT NOT NULL, opened_ms INTEGER NOT NULL, fondo_minor INTEGER NOT NULL, closed_ms INTEGER, expected_minor INTEGER, counted_minor INTEGER, difference_minor INTEGER, status TEXT NOT NULL DEFAULT 'open');
CREATE INDEX ix_shift_status ON shift(status);
CREATE INDEX ix_shift_day ON shift(location_id, opened_ms);)sql"},
        {19, R"sql(ALTER TABLE catalog_item ADD COLUMN reference TEXT;
ALTER TABLE catalog_item ADD COLUMN discontinued INTEGER NOT NULL DEFAULT 0;
ALTER TABLE catalog_item ADD COLUMN seq_no INTEGER;
ALTER TABLE inventory_movement ADD COLUMN created_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE business_config ADD COLUMN enabled_units TEXT;
ALTER TABLE business_config ADD COLUMN auto_number INTEGER NOT NULL DEFAULT 0;
CREATE INDEX ix_movement_time ON inventory_movement(product_id, created_ms);)sql"},
        {20, R"sql(ALTER TABLE catalog_item ADD COLUMN is_package INTEGER NOT NULL DEFAULT 0;
CREATE INDEX ix_component_child ON product_component(component_variant_id);)sql"},
        {21,
         R"sql(CREATE TABLE promo_rule (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, name TEXT NOT NULL, kind TEXT NOT NULL, target_variant_id TEXT, target_category TEXT, active INTEGER NOT NULL DEFAULT 1, starts_ms INTEGER, ends_ms INTEGER, config TEXT NOT NULL);)sql"},
        {22, R"sql(ALTER TABLE business_config ADD COLUMN ticket_layout TEXT;)sql"},
        {23, R"sql(ALTER TABLE catalog_item ADD COLUMN is_supply INTEGER NOT NULL DEFAULT 0;)sql"},
        {24, R"sql(ALTER TABLE catalog_item ADD COLUMN expires_ms INTEGER;)sql"},
        {25, R"sql(ALTER TABLE business_config ADD COLUMN features TEXT;
ALTER TABLE catalog_item ADD COLUMN track_stock INTEGER NOT NULL DEFAULT 1;)sql"},
        {26,
         R"sql(CREATE TABLE product_lot (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, product_id TEXT NOT NULL, location_id TEXT NOT NULL, qty_milli INTEGER NOT NULL, expires_ms INTEGER NOT NULL, created_ms INTEGER NOT NULL, source TEXT NOT NULL);
CREATE INDEX ix_lot_product ON product_lot(product_id, location_id, expires_ms);)sql"},
        {27,
         R"sql(CREATE TABLE category (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, hlc TEXT NOT NULL, row_version INTEGER NOT NULL DEFAULT 1, deleted_at INTEGER, name TEXT NOT NULL UNIQUE);
ALTER TABLE business_config ADD COLUMN custom_units TEXT;)sql"},
        {28, R"sql(ALTER TABLE business_config ADD COLUMN logo TEXT;)sql"},
        {29,
         R"sql(ALTER TABLE product_component ADD COLUMN per_line INTEGER NOT NULL DEFAULT 0;)sql"},
        {30, R"sql(ALTER TABLE catalog_item ADD COLUMN presentacion_de TEXT;)sql"},
        {31, R"sql(ALTER TABLE catalog_item ADD COLUMN compra_unidad TEXT;
ALTER TABLE catalog_item ADD COLUMN compra_contenido_milli INTEGER NOT NULL DEFAULT 0;)sql"},
        {32,
         R"sql(CREATE TABLE capital_account (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL);
CREATE TABLE finance_category (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, name TEXT NOT NULL, flow TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL);
CREATE TABLE capital_movement (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, idempotency_key TEXT NOT NULL, account_id TEXT NOT NULL, kind TEXT NOT NULL, category_id TEXT, amount_minor INTEGER NOT NULL, sign INTEGER NOT NULL, counterparty_account_id TEXT, note TEXT, shift_id TEXT, user_id TEXT NOT NULL, created_ms INTEGER NOT NULL);
CREATE INDEX ix_capmov_account ON capital_movement(account_id, created_ms);
CREATE INDEX ix_capmov_day ON capital_movement(created_ms);
CREATE INDEX ix_capmov_cat ON capital_movement(category_id);)sql"},
        {33,
         R"sql(CREATE TABLE api_key (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, label TEXT NOT NULL, prefix TEXT NOT NULL, token_sha256 TEXT NOT NULL, scopes TEXT NOT NULL, created_ms INTEGER NOT NULL, last_used_ms INTEGER, revoked_at INTEGER);
CREATE UNIQUE INDEX ix_apikey_token ON api_key(token_sha256);
CREATE INDEX ix_apikey_active ON api_key(revoked_at);)sql"},
        // The outside movement looks its operation up by key before writing: without an index
        // that read scans the whole ledger, which grows with the catalogue.
        {34, R"sql(CREATE INDEX ix_movement_key ON inventory_movement(idempotency_key);)sql"},
        // A till sends a sale again when its answer was lost: the caller's key finds the first
        // one, and the answer it was given is kept beside it to be given again. Not unique:
        // sales that came from other nodes keep whatever key they were made with. A shift's
        // figures are the sales and movements naming it, found by its id, not by time.
        {35, R"sql(CREATE INDEX ix_sale_key ON sale(idempotency_key);
CREATE TABLE sale_answer (sale_id TEXT PRIMARY KEY, request_sha256 TEXT NOT NULL, answer TEXT NOT NULL);
CREATE INDEX ix_sale_shift ON sale(shift_id);
CREATE INDEX ix_capmov_shift ON capital_movement(shift_id);)sql"},
        // A return marks its sale once, whatever stock it moved, and gives back to each lot
        // what the sale's movements took from it. Returns made before the mark existed are
        // told by their "ret-<sale id>-<movement id>" movements.
        {36,
         R"sql(CREATE TABLE sale_return (sale_id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, refund_minor INTEGER NOT NULL, user_id TEXT NOT NULL, created_ms INTEGER NOT NULL);
CREATE TABLE lot_take (movement_id TEXT NOT NULL, lot_id TEXT NOT NULL, qty_milli INTEGER NOT NULL);
CREATE INDEX ix_lot_take ON lot_take(movement_id);
INSERT OR IGNORE INTO sale_return (sale_id, tenant_id, refund_minor, user_id, created_ms)
SELECT substr(m.idempotency_key, 5, length(m.idempotency_key) - 41), m.tenant_id, COALESCE((SELECT MAX(s.total, 0) FROM sale s WHERE s.id = substr(m.idempotency_key, 5, length(m.idempotency_key) - 41)), 0), '', MIN(m.created_ms)
FROM inventory_movement m WHERE substr(m.idempotency_key, 1, 4) = 'ret-' AND length(m.idempotency_key) > 41
GROUP BY 1;)sql"},
        // A received product is refused when its product id is another variant's (its stock
        // ledger): the apply looks the id up.
        {37, R"sql(CREATE INDEX ix_catalog_product ON catalog_item(product_id);)sql"},
        // Received records that cannot apply yet wait here, outside the change log, until this
        // node's clock reaches their stamp or the row they name arrives; the last refusals are
        // kept for the sync status.
        {38,
         R"sql(CREATE TABLE sync_held (op_id TEXT PRIMARY KEY, node_id TEXT NOT NULL, tenant_id TEXT NOT NULL, entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL, payload TEXT NOT NULL, hlc TEXT NOT NULL, schema_version INTEGER NOT NULL, waits TEXT NOT NULL, waits_for TEXT NOT NULL, reason TEXT NOT NULL, ahead_ms INTEGER NOT NULL, held_ms INTEGER NOT NULL);
CREATE INDEX ix_sync_held_stamp ON sync_held(hlc);
CREATE TABLE sync_refused (op_id TEXT PRIMARY KEY, node_id TEXT NOT NULL, entity TEXT NOT NULL, reason TEXT NOT NULL, ahead_ms INTEGER NOT NULL, refused_ms INTEGER NOT NULL);)sql"},
        // A return travels as a record of its own: the mark keeps its stamp and its node, so
        // the earlier of two returns of one sale stands on every node.
        {39, R"sql(ALTER TABLE sale_return ADD COLUMN hlc TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_return ADD COLUMN node_id TEXT NOT NULL DEFAULT '';)sql"},
        // The PIN pad signs in by PIN alone, so two active users must never share one; their
        // hashes are salted and cannot be compared, so what a check with the PIN in hand found
        // is kept: whether a user's PIN was compared with every other user's when it was set,
        // and each pair of users found to share a PIN, with the hashes it held for both.
        {40, R"sql(ALTER TABLE app_user ADD COLUMN pin_checked INTEGER NOT NULL DEFAULT 0;
CREATE TABLE pin_clash (a_id TEXT NOT NULL, b_id TEXT NOT NULL, a_hash TEXT NOT NULL, b_hash TEXT NOT NULL, found_ms INTEGER NOT NULL, PRIMARY KEY (a_id, b_id));)sql"},
        // The node runs its own sync: the central it syncs with (how far each direction has
        // got is kept in sync_cursor, per central address).
        {41,
         R"sql(CREATE TABLE sync_central (id TEXT PRIMARY KEY, url TEXT NOT NULL, sync_key TEXT NOT NULL);)sql"},
        // What each writer has held and refused here, as true counts kept by the tables
        // themselves (the list of refusals keeps only the newest); the sales refused, so that
        // their movements are refused with them; and a return of this node's that another
        // node's earlier return displaced, so that the owner sees the double refund.
        {42,
         R"sql(CREATE TABLE sync_writer_count (node_id TEXT PRIMARY KEY, held INTEGER NOT NULL DEFAULT 0, refused INTEGER NOT NULL DEFAULT 0);
INSERT INTO sync_writer_count (node_id, held, refused) SELECT node_id, SUM(h), SUM(r) FROM (SELECT node_id, 1 AS h, 0 AS r FROM sync_held UNION ALL SELECT node_id, 0, 1 FROM sync_refused) GROUP BY node_id;
CREATE TRIGGER sync_held_counted AFTER INSERT ON sync_held BEGIN INSERT INTO sync_writer_count (node_id, held) VALUES (new.node_id, 1) ON CONFLICT(node_id) DO UPDATE SET held = held + 1; END;
CREATE TRIGGER sync_held_uncounted AFTER DELETE ON sync_held BEGIN UPDATE sync_writer_count SET held = held - 1 WHERE node_id = old.node_id; END;
CREATE TRIGGER sync_refused_counted AFTER INSERT ON sync_refused BEGIN INSERT INTO sync_writer_count (node_id, refused) VALUES (new.node_id, 1) ON CONFLICT(node_id) DO UPDATE SET refused = refused + 1; END;
CREATE INDEX ix_sync_held_writer ON sync_held(node_id, hlc);
CREATE INDEX ix_sync_held_waits ON sync_held(waits_for);
CREATE TABLE sync_refused_sale (sale_id TEXT PRIMARY KEY, node_id TEXT NOT NULL, reason TEXT NOT NULL, refused_ms INTEGER NOT NULL);
CREATE TABLE sync_lost_return (sale_id TEXT PRIMARY KEY, winner_node_id TEXT NOT NULL, winner_ms INTEGER NOT NULL, refund_minor INTEGER NOT NULL, found_ms INTEGER NOT NULL);)sql"},
        // Lookups by sale (its lines, its payments: a return, a note, a shift's figures, the
        // reports' joins) and a store's sales over a period go through an index, so they cost
        // the same after years of sales.
        {43, R"sql(CREATE INDEX ix_sale_line_sale ON sale_line(sale_id);
CREATE INDEX ix_payment_sale ON payment(sale_id);
CREATE INDEX ix_sale_place_time ON sale(location_id, created_ms);)sql"},
        // A run knows which central it talks to: the node id that central last answered with
        // (cursors are kept per central node id from then on, in sync_cursor under that id);
        // the names nodes give themselves, to name them as a person knows them; and the count
        // of one writer's records in the log, which a central tells a till when it pulls.
        {44, R"sql(ALTER TABLE sync_central ADD COLUMN node_id TEXT NOT NULL DEFAULT '';
CREATE TABLE sync_node_name (node_id TEXT PRIMARY KEY, name TEXT NOT NULL, branch TEXT NOT NULL, seen_ms INTEGER NOT NULL);
CREATE INDEX ix_change_log_node ON change_log(node_id, seq);)sql"},
        // A till keeps, beside its pull cursor, the op id of the central's record at that
        // position, so a run sees a central whose log was refilled with other records since.
        {45, R"sql(ALTER TABLE sync_cursor ADD COLUMN op_id TEXT NOT NULL DEFAULT '';)sql"},
        // The returns refused here, by sale and writer, so that the movements each one wrote
        // (logged after it) are refused with it as they arrive.
        {46,
         R"sql(CREATE TABLE sync_refused_return (sale_id TEXT NOT NULL, node_id TEXT NOT NULL, reason TEXT NOT NULL, refused_ms INTEGER NOT NULL, PRIMARY KEY (sale_id, node_id));)sql"},
        // What a node keeps of others is bounded: when each central's cursors were last used,
        // so the oldest give way; and where each name was heard (the address of the pull that
        // named the node, or its central), so that no other caller renames it.
        {47, R"sql(ALTER TABLE sync_cursor ADD COLUMN used_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sync_node_name ADD COLUMN heard_from TEXT NOT NULL DEFAULT '';)sql"},
        // An item's sales over a period (the product sheet's figures) start from the item's own
        // lines, so they cost the same however many sales of other items the store keeps.
        {48, R"sql(CREATE INDEX ix_sale_line_variant ON sale_line(variant_id);)sql"},
};

static_assert(std::size(kMigrations) == 48);

}  // namespace

std::span<const Migration> default_migrations() { return kMigrations; }

}  // namespace zelmor::storage
