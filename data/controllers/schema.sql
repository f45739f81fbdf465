-- Catalogue and user-data database.
-- Column orders are fixed: rows are bound and read by position.
-- Run whole by SqliteFile::executeScript (one transaction).

-- Settings: one row per key.
CREATE TABLE settings (
    key   TEXT PRIMARY KEY NOT NULL,
    value TEXT
);

-- Catalogue ------------------------------------------------------------------

CREATE TABLE genre (
    id   INTEGER PRIMARY KEY,
    name TEXT
);

-- Codes are stored in lower case; lookups lower-case the code they are given.
CREATE TABLE country (
    id         INTEGER PRIMARY KEY,
    name       TEXT,
    code       TEXT,
    use_states INTEGER NOT NULL DEFAULT 0,
    enabled    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX country_code ON country(code);

CREATE TABLE state (
    id      INTEGER PRIMARY KEY,
    name    TEXT,
    country INTEGER
);
CREATE INDEX state_country ON state(country, name);

CREATE TABLE city (
    id        INTEGER PRIMARY KEY,
    name      TEXT,
    state     INTEGER,
    country   INTEGER,
    latitude  REAL,
    longitude REAL
);
CREATE INDEX city_state ON city(state, name);
CREATE INDEX city_country ON city(country, name);

-- Only enabled radios are stored.
CREATE TABLE radio (
    id           INTEGER PRIMARY KEY,
    ord          INTEGER,
    name         TEXT,
    search_terms TEXT,
    country      INTEGER,
    image_url    TEXT,
    hidden       INTEGER NOT NULL DEFAULT 0,
    has_metadata INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX radio_ord ON radio(ord);
CREATE INDEX radio_country_ord ON radio(country, ord);

-- A radio's cities with the frequency text; city 0 means no city. One row per radio and city,
-- so re-sending a radio replaces its links instead of adding duplicates.
CREATE TABLE radios_cities (
    radio     INTEGER NOT NULL,
    city      INTEGER NOT NULL,
    frequency TEXT,
    PRIMARY KEY (radio, city)
);
CREATE INDEX radios_cities_city ON radios_cities(city);

CREATE TABLE radios_genres (
    radio INTEGER NOT NULL,
    genre INTEGER NOT NULL,
    PRIMARY KEY (radio, genre)
);
CREATE INDEX radios_genres_genre ON radios_genres(genre);

CREATE TABLE stream (
    id      INTEGER PRIMARY KEY,
    radio   INTEGER,
    quality INTEGER,
    url     TEXT,
    rank    INTEGER
);
CREATE INDEX stream_radio ON stream(radio);

-- User data ------------------------------------------------------------------

-- Selections: type 0 radio, 1 chart song, 2 podcast, 3 application music, 4 user-added radio,
-- 5 news; subtype 0 favourite, 1 recent, 2 no-listen.
CREATE TABLE user_selected_entities (
    id      INTEGER NOT NULL,
    type    INTEGER NOT NULL,
    subtype INTEGER NOT NULL,
    PRIMARY KEY (id, type, subtype)
);
CREATE INDEX user_selected_entities_subtype ON user_selected_entities(subtype, type);

CREATE TABLE podcasts (
    id           INTEGER PRIMARY KEY,
    name         TEXT,
    artist       TEXT,
    image_url    TEXT,
    country_code TEXT
);

-- Chart songs kept by the user (also "music" rows).
CREATE TABLE tops (
    id           INTEGER PRIMARY KEY,
    name         TEXT,
    artist       TEXT,
    stream_url   TEXT,
    itunes_url   TEXT,
    image_url    TEXT,
    country_code TEXT
);

CREATE TABLE records (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    name        TEXT,
    file_name   TEXT,
    image_url   TEXT,
    record_date TEXT,
    top_id      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX records_file_name ON records(file_name);

-- Events waiting for upload. Ids only grow (AUTOINCREMENT never reuses one), so an upload can
-- remove exactly the events up to the highest id it sent.
CREATE TABLE app_usage_events (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT,
    date       TEXT,
    startup    INTEGER
);

CREATE TABLE app_playback_events (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    radio             INTEGER,
    start_date        TEXT,
    play_date         TEXT,
    end_date          TEXT,
    success           INTEGER,
    stream            INTEGER,
    stream_url        TEXT,
    metadata          INTEGER,
    error_domain      TEXT,
    error_code        INTEGER,
    error_description TEXT
);

CREATE TABLE app_search_events (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    search_term      TEXT,
    origin_of_search TEXT,
    country_code     TEXT,
    date             TEXT
);

CREATE TABLE app_song_events (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    radio       INTEGER,
    song        INTEGER,
    start_date  TEXT,
    end_date    TEXT,
    was_zapping INTEGER,
    metadata    TEXT
);

-- The last stream that played, one per radio.
CREATE TABLE last_open_urls (
    radio      INTEGER PRIMARY KEY,
    stream     INTEGER,
    stream_url TEXT
);

-- One row per object, kind of object and kind of operation; a newer operation replaces it.
CREATE TABLE operations (
    object_id      INTEGER NOT NULL,
    operation_type INTEGER NOT NULL,
    object_type    INTEGER NOT NULL,
    timestamp      INTEGER,
    PRIMARY KEY (object_id, operation_type, object_type)
);

-- Read-only relations over the selections -------------------------------------

CREATE VIEW user_selected_radios AS
    SELECT r.id, r.ord, r.name, r.search_terms, r.image_url, r.country, r.hidden, r.has_metadata, e.subtype
    FROM user_selected_entities e
    INNER JOIN radio r ON r.id = e.id
    WHERE e.type = 0;

CREATE VIEW user_selected_podcasts AS
    SELECT p.id, p.name, p.artist, p.image_url, p.country_code, e.subtype
    FROM user_selected_entities e
    INNER JOIN podcasts p ON p.id = e.id
    WHERE e.type = 2;

CREATE VIEW user_selected_tops AS
    SELECT t.id, t.name, t.artist, t.stream_url, t.itunes_url, t.image_url, t.country_code, e.subtype
    FROM user_selected_entities e
    INNER JOIN tops t ON t.id = e.id
    WHERE e.type = 1;
