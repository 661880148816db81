# Keys baked into the program. The defaults are the TEST keys whose private
# halves live in testing/keys/; a release build passes the vendor's keys:
#   -DZENTARIX_ED25519_PUBLIC_KEY_B64=... -DZENTARIX_ED25519_PUBLIC_KEY_B64_SECONDARY=...
set(ZENTARIX_ED25519_PUBLIC_KEY_B64 "QDbTiglcMRg8pXRw/LuwhTc2sAe0tvF18Fz3+gEQ6bE="
    CACHE STRING "First trusted manifest-signing key: standard base64 of 32 Ed25519 public-key bytes")
set(ZENTARIX_ED25519_PUBLIC_KEY_B64_SECONDARY "9r7wxwjzfO4603+/CU9VjNrXLdCMsuhpO3FOakmDjOw="
    CACHE STRING "Second trusted manifest-signing key (may be empty)")
