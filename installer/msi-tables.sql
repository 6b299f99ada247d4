-- Rows that wixl 0.101 has no element or attribute for, added to the
-- installer it builds with msibuild -q, one statement a line.
--
-- On removal: the stores that the tool's install writes (the master file, the
-- IT-policy defaults) and those an administrator adds beside them; their
-- folders then go with the components' folders, when empty. InstallMode 2:
-- on removal.
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('MasterFile', 'Tool', 'Settings.ini', 'BINDIR', 2)
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('ItPolicy', 'CommonSettingsFolder', 'ItSttngs.ini', 'COMMONSETTINGSDIR', 2)
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('ItTool', 'CommonSettingsFolder', 'ITTool.ini', 'COMMONSETTINGSDIR', 2)
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('AdapterDefaults', 'AutoImportFolder', 'AdSttngs.ini', 'AUTOIMPORTDIR', 2)
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('ItAdminPolicy', 'ItAdminFolder', 'ItSttngs.ini', 'ITADMINDIR', 2)
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('ItAdminAdapter', 'ItAdminFolder', 'AdSttngs.ini', 'ITADMINDIR', 2)
--
-- The installation's key is made on install and goes on removal with all
-- below it (Name "*"): the map key and every user's entry under it, which
-- users write and the installer never lists. Root 2: HKEY_LOCAL_MACHINE.
INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('WirelessKey', 2, 'Software\Tolvar\Wireless', '*', 'RegistryValues')
INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('FolderMapKey', 2, 'Software\Tolvar\Wireless\Folders', '*', 'RegistryValues')
--
-- The library and the tool cannot be left out (UI: no "absent" choice).
UPDATE `Feature` SET `Attributes` = 16 WHERE `Feature` = 'Runtime'
