-- Earlier builds logged a read-only home directory as an SSH-key list failure; those rows were
-- never real errors.
DELETE FROM system_logs
WHERE level = 'error'
  AND source = 'ssh-keys'
  AND message LIKE 'zub-ssh-keys list exit %'
  AND message LIKE '%Read-only file system%'
  AND (message LIKE '%/home/zub%' OR message LIKE '%authorized_keys%');
