-- The 30 s step of the last second-factor code accepted for the user: each code signs in once.
ALTER TABLE users ADD COLUMN totp_last_step INTEGER;
