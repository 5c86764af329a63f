'use strict';
// The nonce table of a PostgresNonceStore: the SQL of its statements (the Java JdbcNonceStore's,
// so that a Java fleet and a Node fleet share one table), and the check that prepares it, with
// messages that give the statements an administrator must run when the store cannot do it.
//
// Every time is the database's clock (clock_timestamp()), in milliseconds since the epoch: one
// clock for the guard of every server and for the purge.

const { isDatabaseError } = require('./fail-fast');

/** The privileges the store's statements need on the table. */
const PRIVILEGES = ['SELECT', 'INSERT', 'DELETE'];
const INDEX_SUFFIX = '_expires_at';
const DB_NOW_MILLIS = '(extract(epoch FROM clock_timestamp()) * 1000)::int8';
const INSUFFICIENT_PRIVILEGE = '42501';
// The loser of a race to create the same table or index.
const CREATED_BY_A_PEER = new Set(['42P07', '42710', '23505']);
// Columns or arbiter index missing, or of other types: a table that is not the store's.
const NOT_THE_STORES_TABLE = new Set(['42703', '42804', '42P10']);
/** The first key of the purge's advisory lock ("ruxo" in ASCII); the second is the table's name. */
const ADVISORY_CLASS = 0x7275786f;

/** The rows of the retentions declared (35 bytes: "ruxo:retention:" and 20 digits; a nonce's key has 32). */
const DECLARATIONS = "nonce_sha256 >= 'ruxo:retention:'::bytea AND nonce_sha256 < 'ruxo:retention;'::bytea"
  + ' AND octet_length(nonce_sha256) = 35';

/** The table cannot serve, for a reason that only an administrator can mend. */
class Unfit extends Error {}

class NonceTable {
  /** `name` is a checked plain identifier: lower-case letters, digits and "_". */
  constructor(name) {
    this.name = name;
    this.quoted = '"' + name + '"';
  }

  /** The statements that create the table and its index when they are absent. */
  static ddl(name, qualified = '"' + name + '"') {
    return [
      'CREATE TABLE IF NOT EXISTS ' + qualified + ' (\n'
        + '    nonce_sha256 BYTEA PRIMARY KEY,\n'
        + '    expires_at BIGINT NOT NULL\n'
        + ')',
      createIndex(qualified, name),
    ];
  }

  /**
   * Records the nonces of `keys` (Buffers, sorted) with `expiries` (safe integers) whose expiry
   * has not passed by the database's clock and that are not recorded yet, in the keys' order,
   * and returns the keys it recorded. A key whose row the statement's snapshot sees is a replay,
   * passed over without a look at the row's locks, so a row that another transaction deletes or
   * holds makes no batch wait. It is one simple query, its statements one implicit transaction,
   * so that the bounds set first hold for the insert. Keys go in as hex and expiries as
   * integers, both made here, so nothing from outside reaches the SQL text.
   */
  recordSql(statementMillis, lockMillis, keys, expiries) {
    const keyList = keys.map((key) => "decode('" + key.toString('hex') + "', 'hex')").join(', ');
    const expiryList = expiries.map((e) => {
      if (!Number.isSafeInteger(e)) throw new TypeError('an expiry is an integer of milliseconds');
      return String(e);
    }).join(', ');
    return bounds(statementMillis, lockMillis, true)
      + 'INSERT INTO ' + this.quoted + ' (nonce_sha256, expires_at)\n'
      + 'SELECT k, e FROM unnest(ARRAY[' + keyList + ']::bytea[], ARRAY[' + expiryList + ']::int8[]) AS b (k, e)\n'
      + 'WHERE e >= ' + DB_NOW_MILLIS + '\n'
      + 'AND NOT EXISTS (SELECT 1 FROM ' + this.quoted + ' AS r WHERE r.nonce_sha256 = b.k)\n'
      + 'ON CONFLICT (nonce_sha256) DO NOTHING\n'
      + 'RETURNING nonce_sha256';
  }

  /**
   * Deletes up to `limit` rows that expired, by the database's clock, more than `graceMillis`
   * plus the longest retention declared in the table minus the shortest ago (the Java store's
   * declarations: rows keyed `ruxo:retention:` and 20 digits, which a fleet whose servers use
   * different windows writes), oldest first, unless another server's purge of this table, or a
   * declaration, holds the advisory lock. The lock is taken, without waiting, in a statement
   * before the delete, so that the delete's snapshot holds every declaration committed before it.
   * Its commit does not wait for the WAL to be flushed: a purge lost in a crash is done again.
   */
  purgeSql(statementMillis, lockMillis, graceMillis, limit) {
    return bounds(statementMillis, lockMillis, false)
      + "SELECT set_config('ruxo.purging', pg_try_advisory_xact_lock(" + ADVISORY_CLASS + ", hashtext('"
      + this.name + "'))::text, true);\n"
      + 'DELETE FROM ' + this.quoted + " WHERE current_setting('ruxo.purging') = 'true'\n"
      + 'AND nonce_sha256 = ANY(ARRAY(SELECT nonce_sha256 FROM ' + this.quoted + '\n'
      + '    WHERE expires_at < ' + DB_NOW_MILLIS + ' - ' + graceMillis + ' - (SELECT coalesce(max(expires_at)'
      + ' - min(expires_at), 0)\n'
      + '        FROM ' + this.quoted + ' WHERE ' + DECLARATIONS + ')\n'
      // The order makes the expiry index the plan even before the table has statistics.
      + '    ORDER BY expires_at LIMIT ' + limit + '))';
  }

  /**
   * Makes sure that the table can serve, on `client` (a node-postgres client): creates it and its
   * index when absent; else checks that the store's role holds PRIVILEGES on it, that it has the
   * index, and that the store's statement runs on it. Unfit when it cannot serve and the store
   * cannot mend it (the message gives the statements to run); the database's own error otherwise.
   */
  async prepare(client, recordSql) {
    let place = await this.#locate(client);
    if (!place.exists) {
      await this.#create(client, place);
      place = await this.#locate(client);
      if (!place.exists) throw new Error('the table ' + this.name + ' was created, and then not found');
    }
    if (!place.shaped) throw this.#notTheStores(place, null);
    const missing = await this.#missingPrivileges(client);
    if (missing.length > 0) {
      throw new Unfit(this.#prefix(place) + 'role ' + place.role + ' lacks ' + missing.join(', ')
        + ' on it. As the table\'s owner, run:\n' + this.#grant(missing, place) + ';');
    }
    if (!place.indexed) {
      try {
        await client.query(createIndex(place.table(this.name), this.name));
      } catch (e) {
        if (isDatabaseError(e) && e.code === INSUFFICIENT_PRIVILEGE) {
          throw new Unfit(this.#prefix(place) + 'it has no index on expires_at, which its purge needs, and role '
            + place.role + ' may not create one (' + describe(e) + '). As the table\'s owner, run:\n'
            + createIndex(place.table(this.name), this.name) + ';');
        }
        if (!(isDatabaseError(e) && CREATED_BY_A_PEER.has(e.code))) throw e;
      }
    }
    // The store's own statement on no rows: the columns, their types and the primary key.
    try {
      await client.query(recordSql);
    } catch (e) {
      if (!(isDatabaseError(e) && NOT_THE_STORES_TABLE.has(e.code))) throw e;
      throw this.#notTheStores(place, e);
    }
  }

  #notTheStores(place, e) {
    return new Unfit(this.#prefix(place) + 'it is not the store\'s table (' + (e === null
      ? 'its key must be a BYTEA with a unique index of its own, its expiry a BIGINT' : describe(e))
      + '). It must be made by:\n' + NonceTable.ddl(this.name, place.table(this.name)).join(';\n') + ';');
  }

  async #locate(client) {
    const result = await client.query(
      'SELECT c.oid IS NOT NULL AS exists, quote_ident(coalesce(n.nspname, current_schema())) AS schema,'
        + ' quote_ident(current_user) AS role,'
        + ' EXISTS (SELECT 1 FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid'
        + '   AND a.attnum = i.indkey[0] WHERE i.indrelid = c.oid AND a.attname = \'expires_at\') AS indexed,'
        + ' EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = \'nonce_sha256\''
        + '   AND a.atttypid = \'bytea\'::regtype)'
        + ' AND EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = \'expires_at\''
        + '   AND a.atttypid = \'int8\'::regtype)'
        + ' AND EXISTS (SELECT 1 FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid'
        + '   AND a.attnum = i.indkey[0] WHERE i.indrelid = c.oid AND i.indisunique AND i.indnatts = 1'
        + '   AND i.indpred IS NULL AND a.attname = \'nonce_sha256\') AS shaped'
        + ' FROM (SELECT to_regclass($1) AS oid) r LEFT JOIN pg_class c ON c.oid = r.oid'
        + ' LEFT JOIN pg_namespace n ON n.oid = c.relnamespace',
      [this.quoted]);
    const row = result.rows[0];
    return {
      exists: row.exists === true,
      schema: row.schema,
      role: row.role,
      indexed: row.indexed === true,
      shaped: row.shaped === true,
      table(name) {
        return row.schema === null ? '"' + name + '"' : row.schema + '."' + name + '"';
      },
    };
  }

  async #create(client, place) {
    try {
      // One simple query: both statements in one implicit transaction.
      await client.query(NonceTable.ddl(this.name).join(';\n'));
    } catch (e) {
      if (isDatabaseError(e) && CREATED_BY_A_PEER.has(e.code)) return;
      if (!(isDatabaseError(e) && e.code === INSUFFICIENT_PRIVILEGE)) throw e;
      const where = place.schema === null ? 'any schema of its search_path' : 'schema ' + place.schema;
      throw new Unfit(this.#prefix(place) + 'the table does not exist, and role ' + place.role
        + ' may not create it in ' + where + ' (' + describe(e) + '; from PostgreSQL 15 on, only'
        + ' the owner of schema public may create tables in it). As the schema\'s owner, run:\n'
        + NonceTable.ddl(this.name, place.table(this.name)).join(';\n') + ';\n'
        + this.#grant(PRIVILEGES, place) + ';');
    }
  }

  async #missingPrivileges(client) {
    const missing = [];
    for (const privilege of PRIVILEGES) {
      const result = await client.query('SELECT has_table_privilege(to_regclass($1), $2) AS granted', [this.quoted, privilege]);
      if (result.rows[0].granted !== true) missing.push(privilege);
    }
    return missing;
  }

  #grant(privileges, place) {
    return 'GRANT ' + privileges.join(', ') + ' ON ' + place.table(this.name) + ' TO ' + place.role;
  }

  #prefix(place) {
    return 'nonce store (table ' + place.table(this.name) + '): ';
  }
}

function createIndex(qualifiedTable, tableName) {
  return 'CREATE INDEX IF NOT EXISTS "' + tableName + INDEX_SUFFIX + '" ON ' + qualifiedTable + ' (expires_at)';
}

// Sets the bounds of the statements after it, for the rest of their transaction: statement_timeout
// makes the database cancel a statement that runs longer (so that no answer can be older than the
// bound) and lock_timeout gives up a lock wait. They go back to the session's own values when the
// transaction ends, so a pooled connection is handed back as it came.
function bounds(statementMillis, lockMillis, synchronousCommit) {
  return "SELECT set_config('statement_timeout', '" + statementMillis + "', true), "
    + "set_config('lock_timeout', '" + lockMillis + "', true)"
    + (synchronousCommit ? '' : ", set_config('synchronous_commit', 'off', true)") + ';\n';
}

/** The SQL state and the first line of the message. */
function describe(e) {
  const message = String(e && e.message);
  const lineEnd = message.indexOf('\n');
  const first = lineEnd < 0 ? message : message.slice(0, lineEnd);
  return isDatabaseError(e) ? 'SQL state ' + e.code + ': ERROR: ' + first : (e && e.code ? e.code + ': ' : '') + first;
}

module.exports = { NonceTable, Unfit, describe, PRIVILEGES };
