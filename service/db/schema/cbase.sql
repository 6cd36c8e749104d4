-- Tables of the access-control database that Orlenbridge reads and writes,
-- in types compatible with an installation's own database. Run on a database
-- created with DEFAULT CHARACTER SET WIN1251 (dialect 3), e.g.
--   isql-fb -q -ch UTF8 -i cbase.sql <database>
-- Used by the tests, the benchmarks and the demo; an installation's database
-- has more tables and columns, which the service never touches.

-- Users; dop4 holds the exchange id of the installation that owns the user.
CREATE TABLE fb_usr (
  id BIGINT NOT NULL PRIMARY KEY,
  lname VARCHAR(60),
  fname VARCHAR(60),
  sname VARCHAR(60),
  tabnum VARCHAR(40),
  podr BIGINT,
  dop4 VARCHAR(60)
);
CREATE INDEX fb_usr_dop4 ON fb_usr (dop4);

-- Keys: id is the key number, guid the holder, dn the key's number within
-- its holder, descr the exchange id of the installation that owns the key.
CREATE TABLE fb_key (
  id BIGINT NOT NULL PRIMARY KEY,
  uid VARCHAR(40),
  expd TIMESTAMP,
  descr VARCHAR(60),
  fblock INTEGER,
  gdate TIMESTAMP,
  tip INTEGER,
  guid BIGINT,
  inhex VARCHAR(40),
  flag1 INTEGER,
  expt INTEGER,
  flag2 INTEGER,
  flag3 INTEGER,
  flag4 INTEGER,
  odo BIGINT,
  extcode BIGINT,
  cid BIGINT,
  dn INTEGER
);
CREATE INDEX fb_key_guid ON fb_key (guid);
CREATE INDEX fb_key_descr ON fb_key (descr);

-- History of key issues.
CREATE TABLE fb_key_h (
  id BIGINT,
  att TIMESTAMP,
  usr BIGINT,
  usr_fn VARCHAR(130)
);
CREATE INDEX fb_key_h_id ON fb_key_h (id);

-- Schedule rows: td an access scheme, flag1 the key's dn.
CREATE TABLE fb_tdg (
  userid BIGINT,
  td BIGINT,
  gyear1 INTEGER,
  graph1 INTEGER,
  gyear2 INTEGER,
  graph2 INTEGER,
  flag1 INTEGER
);
CREATE INDEX fb_tdg_userid ON fb_tdg (userid);

CREATE TABLE fb_tdg_r (
  userid BIGINT
);
CREATE INDEX fb_tdg_r_userid ON fb_tdg_r (userid);

CREATE TABLE fb_do (
  dusr BIGINT
);
CREATE INDEX fb_do_dusr ON fb_do (dusr);

CREATE TABLE fb_gkey_odo (
  keyid BIGINT
);
CREATE INDEX fb_gkey_odo_keyid ON fb_gkey_odo (keyid);

-- Change notices read by the access-control software: type 3 a key, id_upd
-- its number (bound as decimal text), flag_upd 1 stored, 2 removed.
CREATE TABLE fb_upd (
  type_upd INTEGER,
  id_upd BIGINT,
  flag_upd INTEGER,
  time_upd TIMESTAMP
);
CREATE INDEX fb_upd_key ON fb_upd (type_upd, id_upd);
CREATE INDEX fb_upd_id ON fb_upd (id_upd);

-- Divisions.
CREATE TABLE fb_pod (
  id BIGINT NOT NULL PRIMARY KEY,
  parent BIGINT,
  name VARCHAR(100),
  color VARCHAR(20),
  sname VARCHAR(100)
);

-- Access schemes; flag1 = 1 marks the installation's scheme.
CREATE TABLE fb_odo (
  id BIGINT NOT NULL PRIMARY KEY,
  name VARCHAR(100),
  flag1 INTEGER
);

-- Scheme members: ob a scheme, kont a device.
CREATE TABLE fb_odo2 (
  ob BIGINT,
  kont VARCHAR(20)
);
CREATE INDEX fb_odo2_ob ON fb_odo2 (ob);

-- Devices (doors); characters 5 to 12 of the id are hexadecimal digits.
CREATE TABLE fb_dvs (
  id VARCHAR(20) NOT NULL PRIMARY KEY,
  name VARCHAR(100),
  vor SMALLINT
);

-- Access events; id grows with every event, dt is local time.
CREATE TABLE fb_evn (
  id BIGINT NOT NULL PRIMARY KEY,
  dt TIMESTAMP,
  evn INTEGER,
  evnh INTEGER,
  dvs VARCHAR(20),
  usr BIGINT,
  ekeyh VARCHAR(20)
);
