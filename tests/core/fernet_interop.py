# An independent implementation of the token format, for the interoperability test.
import sys
from cryptography.fernet import Fernet

action = sys.argv[1]
if action == "key":
    sys.stdout.write(Fernet.generate_key().decode())
    sys.exit(0)
f = Fernet(sys.argv[2].encode())
if action == "encrypt":
    sys.stdout.write(f.encrypt(sys.argv[3].encode("utf-8")).decode())
elif action == "decrypt":
    sys.stdout.write(f.decrypt(sys.argv[3].encode()).decode("utf-8"))
