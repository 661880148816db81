# Keys baked into the program. The defaults are the TEST keys whose private
# halves live in testing/keys/; a release build passes the vendor's keys:
#   -DZENTARIX_ED25519_PUBLIC_KEY_B64=... -DZENTARIX_ED25519_PUBLIC_KEY_B64_SECONDARY=...
set(ZENTARIX_ED25519_PUBLIC_KEY_B64 "QDbTiglcMRg8pXRw/LuwhTc2sAe0tvF18Fz3+gEQ6bE="
    CACHE STRING "First trusted manifest-signing key: standard base64 of 32 Ed25519 public-key bytes")
set(ZENTARIX_ED25519_PUBLIC_KEY_B64_SECONDARY "9r7wxwjzfO4603+/CU9VjNrXLdCMsuhpO3FOakmDjOw="
    CACHE STRING "Second trusted manifest-signing key (may be empty)")

# Public key the self-update facility checks update packages against: the
# standard base64 (152 characters) of a minisign public-key file. The default
# is the TEST key of testing/keys/test-updater.*; a release build passes the
# vendor's key (scripts/make-updater-key makes a pair).
set(ZENTARIX_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDE0OEE5NDkxRjk0M0Y3Q0IKUldUTDkwUDVrWlNLRk5lTEhtTEhZT0p0Q2hmY3QzT2JQd0FtWlF2Y3c2c3JHL2hFNDZUeThjWWoK"
    CACHE STRING "Updater public key: base64 of a minisign public-key file")
