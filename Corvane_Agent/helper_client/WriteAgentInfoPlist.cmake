# cmake -DHELPER=<helper program> -DOUTPUT=<file> -DLABEL=<helper label> -P this
# Writes the agent's Info property list naming the SHA-256 of the one helper program it installs.
file(SHA256 "${HELPER}" digest)
file(WRITE "${OUTPUT}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
	<key>SMPrivilegedExecutables</key>
	<dict>
		<key>${LABEL}</key>
		<dict>
			<key>SHA256</key>
			<string>${digest}</string>
		</dict>
	</dict>
</dict>
</plist>
")
