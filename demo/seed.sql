-- Demo data of an access-control installation, run after
-- service/db/schema/cbase.sql: divisions, one access scheme with flag1 = 1 and
-- its doors, a door outside it, a user of another installation sharing the
-- database, and some door events of the last hours. The event generator
-- (orlenbridge_demo events) keeps adding events while the demo runs.

-- Divisions: the root that the import hangs new divisions under (1001), and
-- two below it.
INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (1001,0,'Предприятие','clWhite','');
INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (1002,1001,'Охрана','clWhite','');
INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (1003,1001,'Бухгалтерия','clWhite','');

-- Access schemes: 1 is the one the import grants and whose doors the export
-- reports; 2 belongs to the other installation.
INSERT INTO fb_odo (id,name,flag1) VALUES (1,'Основная',1);
INSERT INTO fb_odo (id,name,flag1) VALUES (2,'Серверная',0);

-- Doors. Characters 5 to 12 of a door's id are its access-point number in
-- hexadecimal. The store door is mounted the other way round (vor 1): what it
-- reports as an entry is an exit.
INSERT INTO fb_dvs (id,name,vor) VALUES ('DR0100A10001','Проходная, вход',0);
INSERT INTO fb_dvs (id,name,vor) VALUES ('DR0200A10002','Проходная, выход',0);
INSERT INTO fb_dvs (id,name,vor) VALUES ('DR0300A10003','Склад "Север"',1);
INSERT INTO fb_dvs (id,name,vor) VALUES ('DR0900A10009','Серверная',0);
INSERT INTO fb_odo2 (ob,kont) VALUES (1,'DR0100A10001');
INSERT INTO fb_odo2 (ob,kont) VALUES (1,'DR0200A10002');
INSERT INTO fb_odo2 (ob,kont) VALUES (1,'DR0300A10003');
INSERT INTO fb_odo2 (ob,kont) VALUES (2,'DR0900A10009');

-- A user of another installation, with its key (00C0FFEE) and schedule row;
-- the import must leave all three alone.
INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4)
  VALUES (5001,'Сидоров','Сидор','Сидорович','T9001',1002,'Филиал-2');
INSERT INTO fb_key (id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,flag3,flag4,odo,extcode,cid,dn)
  VALUES (12648430,'','1900-01-01','Филиал-2',0,'2025-01-01',1,5001,'',255,-1,0,0,0,0,0,0,1);
INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (12648430,'2025-01-01 09:00:00',5001,'Сидоров Сидор');
INSERT INTO fb_tdg (userid,td,gyear1,graph1,gyear2,graph2,flag1) VALUES (5001,2,2025,8888,2026,0,1);

-- Events of the last hours (evnh, evn): (0,3), (0,5), (2,2) and (2,4) are
-- exported, the others are not; the first one is not, so the first export
-- steps over it.
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (1,DATEADD(-180 MINUTE TO CURRENT_TIMESTAMP),1,0,'DR0100A10001',5001,'00C0FFEE');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (2,DATEADD(-179 MINUTE TO CURRENT_TIMESTAMP),3,0,'DR0100A10001',5001,'00C0FFEE');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (3,DATEADD(-150 MINUTE TO CURRENT_TIMESTAMP),3,0,'DR0900A10009',5001,'00C0FFEE');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (4,DATEADD(-120 MINUTE TO CURRENT_TIMESTAMP),2,2,'DR0300A10003',NULL,'00FACE01');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (5,DATEADD(-90 MINUTE TO CURRENT_TIMESTAMP),7,1,'DR0200A10002',NULL,'00FACE01');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (6,DATEADD(-60 MINUTE TO CURRENT_TIMESTAMP),4,2,'DR0200A10002',5001,'00C0FFEE');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (7,DATEADD(-30 MINUTE TO CURRENT_TIMESTAMP),5,0,'DR0200A10002',5001,'00C0FFEE');
INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)
  VALUES (8,DATEADD(-10 MINUTE TO CURRENT_TIMESTAMP),3,0,'DR0300A10003',5001,'00C0FFEE');
