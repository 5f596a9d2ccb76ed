# Sourced after bench/serveur.sh: signs in the initial administrator and does its
# forced password change; leaves the cookie jar in $jar and the header value in $cookie.
jar=$data/cookies
jeton() { grep -o 'name="csrf-token" content="[^"]*"' | cut -d'"' -f4; }
t=$(curl -s -c "$jar" -b "$jar" "http://127.0.0.1:$port/login" | jeton)
curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "csrf_token=$t" --data-urlencode "username=admin" \
  --data-urlencode "password=Tuskolev8137?Zw" "http://127.0.0.1:$port/login"
t=$(curl -s -c "$jar" -b "$jar" "http://127.0.0.1:$port/changer-mdp" | jeton)
curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "csrf_token=$t" --data-urlencode "actuel=Tuskolev8137?Zw" \
  --data-urlencode "nouveau=banc-essai-2026" --data-urlencode "confirmation=banc-essai-2026" "http://127.0.0.1:$port/changer-mdp"
cookie=$(awk '$6 ~ /^session/ {print $6 "=" $7}' "$jar")
