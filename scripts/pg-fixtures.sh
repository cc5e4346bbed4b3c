#!/usr/bin/env bash
# Fills the scratch PostgreSQL server that scripts/with-services.sh started with what the record
# source tests read through ODBC: a "master" database whose "sysdatabases" view lists the
# databases (as SQL Server's does), a database of contacts with a table, a view, an empty table
# and a set-returning function that logs each call, an empty database, and a login whose password
# holds the characters an ODBC connection string uses (; } = and quotes).
set -euo pipefail

: "${BRV_PG_HOST:?}" "${BRV_PG_PORT:?}" "${BRV_PG_USER:?}" "${BRV_PG_PASSWORD:?}"

psql_as() {
    local db="$1"
    shift
    PGPASSWORD="$BRV_PG_PASSWORD" psql -X -q -v ON_ERROR_STOP=1 -h "$BRV_PG_HOST" -p "$BRV_PG_PORT" \
        -U "$BRV_PG_USER" -d "$db" "$@"
}

psql_as postgres <<'SQL'
CREATE DATABASE master;
CREATE DATABASE brv_contacts ENCODING 'UTF8' TEMPLATE template0;
CREATE DATABASE brv_empty;
CREATE ROLE "brv mailer" LOGIN PASSWORD 'se;cr}et''"=x{';
SQL

psql_as master <<'SQL'
CREATE VIEW sysdatabases AS SELECT datname::text AS name FROM pg_database;
GRANT SELECT ON sysdatabases TO PUBLIC;
SQL

psql_as brv_contacts <<'SQL'
CREATE TABLE contacts (
    id integer PRIMARY KEY,
    email text,
    first_name text,
    last_name text,
    postcode text
);
INSERT INTO contacts VALUES
    (1, 'ann@example.org', 'Ann', 'Archer', '00123'),
    (2, NULL, 'Bob', 'Baker', '02116'),
    (3, 'cy@example.org', 'Cyrille', 'Müller-Łukasz', ''),
    (4, 'di@example.org', '漢字', 'O''Neil', NULL);
CREATE VIEW reachable AS SELECT id, email, first_name FROM contacts WHERE email IS NOT NULL;
CREATE TABLE empty_list (email text, first_name text);
CREATE TABLE batch_log (called_at timestamptz DEFAULT now());
-- Stands in for a stored procedure: it changes data each time it runs, so it must run only once.
CREATE FUNCTION next_batch() RETURNS SETOF contacts LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO batch_log DEFAULT VALUES;
    RETURN QUERY SELECT * FROM contacts ORDER BY id;
END $$;
GRANT SELECT ON contacts, reachable, empty_list TO "brv mailer";
SQL
