// CZMTPTransferUtils: the mapping functions of the device access layer.
