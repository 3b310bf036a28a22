# The built-in administrator's session token, signed with the secret the benchmark server was
# started with, for the load scripts' Python clients.
import base64, hashlib, hmac, json, time


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


def admin_token(secret):
    header = b64(b'{"typ":"JWT","alg":"HS256"}')
    claims = {"sub": "default-admin", "username": "admin", "role": "admin", "exp": int(time.time()) + 3600,
              "iss": "zub", "aud": "zub-api", "token_version": 0, "must_change_password": False}
    body = header + b"." + b64(json.dumps(claims).encode())
    return (body + b"." + b64(hmac.new(secret, body, hashlib.sha256).digest())).decode()
